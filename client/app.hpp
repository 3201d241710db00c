#pragma once
// The client program: its entry (client::main) and the application object
// that owns the window and the Game, routes window events to the game and
// the GUI, turns raw mouse motion into camera turns while the player drags,
// and paces frames with the limiter.

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "client/game.hpp"
#include "client/startup.hpp"

namespace client {

// Pixel size of the drawn cursors: KEELBRAND_CURSOR_SCALE when it reads as a
// finite number, else the window's scale factor; times 32, rounded, kept
// within 16..128.
uint16_t cursor_size(const std::optional<std::string>& scale_variable, double scale_factor);

// Combat-log lines to scroll for a wheel turn: a pixel delta over 17, a line
// delta times 3, rounded half away from zero, saturated; no number gives 0.
int32_t wheel_lines(double delta, bool pixels);

// Camera turn of raw mouse motion during a drag: nothing until the drag has
// moved 4 px, then everything held back at once, then motion as it comes.
void drag_motion(Game& game, float dx, float dy);

// One item of KEELBRAND_INPUT as the window library's event for `window`:
// "down K" / "up K" (a key by its scancode name), "text T", "mouse X Y" (the
// cursor moves to logical pixels X, Y), "move DX DY" (raw motion),
// "press B" / "release B" (B "left" or "right"), "wheel N" (lines), "blur"
// (focus lost). None for anything else.
std::optional<SDL_Event> scripted_event(std::string_view item, uint32_t window);

class App {
 public:
  // Frames are timed and paced on `clock` (a test's own steps it itself).
  explicit App(EnvLookup env, WaitClock& clock = system_wait_clock())
      : env_(std::move(env)), clock_(clock) {}

  // Creates the window and the Game; a second call does nothing.
  void resumed();
  // One event from the window library.
  void handle(const SDL_Event& event);
  // After each batch of events: waits for the frame deadline, then draws a
  // frame or, while the window is hidden, only updates the game.
  void about_to_wait();

  bool exiting() const { return exit_; }
  // The program's exit status: 1 when the scripted capture could not be
  // written, so a script can tell a failed capture from a good one.
  int exit_status() const { return exit_status_; }
  std::unique_ptr<Game> game;

 private:
  void redraw();

  // The GUI's share of the window's events. Dear ImGui 1.86 reads each key's
  // state once a frame, takes a frame's typed text before its key presses,
  // and reads both under the modifiers the frame ends with. So that it takes
  // them in the order typed, an event waits for the next frame when it is
  //  - a key's second change in the frame (pressed and released within one
  //    frame, a key would never read as down; released and pressed, as held),
  //  - text after a key press (it would be applied before the key),
  //  - a key carrying other modifiers than those in force, after text or a key
  //    press (they would be read under the new ones: "x" then Ctrl drops the
  //    "x"),
  // and every GUI event after one that waits waits too.
  struct GuiEvent {
    SDL_Event event;
    bool enter = false;  // an Enter that asks the join form to join
  };
  void to_gui(const GuiEvent& e);
  void feed_gui(const GuiEvent& e);
  // After a drawn frame: what waited goes to the GUI, by the rules above.
  void release_gui_events();

  // Pushes the KEELBRAND_INPUT items of the earliest time due and not yet
  // pushed into the window library's queue, so they take the path a player's
  // input takes: one item time a frame.
  void push_scripted_input();

  EnvLookup env_;
  WaitClock& clock_;
  std::shared_ptr<engine::Window> window_;
  bool exit_ = false;
  int exit_status_ = 0;
  std::optional<std::string> input_script_;
  double input_clock_ = 0.0;
  std::vector<GuiEvent> gui_waiting_;
  // What the GUI took this frame: the keys that went down or up, whether a
  // key was pressed, whether anything (text or a press) reads the modifiers,
  // and the modifiers in force (gui_modifiers of the last key).
  std::bitset<SDL_NUM_SCANCODES> gui_changed_;
  bool gui_pressed_ = false;
  bool gui_read_modifiers_ = false;
  uint8_t gui_modifiers_ = 0;
};

// The program: the two dump modes, the crash log, then the window loop.
// Returns the process's exit code.
int main();

}  // namespace client
