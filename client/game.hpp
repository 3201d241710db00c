#pragma once
// The client's whole state (Game): one record, made once when the window
// opens and dropped when the loop ends. Every operation of the client is a
// method of Game or works on a part of it.
//
// [SECTION] Records kept by Game: the level's instances (Other, the fight's
//           records and state are in fight.hpp)
// [SECTION] Game: engine, world, configuration, online, local player,
//           camera, input, presentation, timing, scripted drivers
// [SECTION] Operations: creation, update, configuration check, frame, and
//           the hooks other modules fill in (see frame_hooks.cpp)
//
// The client clock is Game::now(): f64 seconds since the renderer was made,
// never wrapping, so every timer stored as an absolute reading stays valid
// for the whole session. Modules whose records keep f32 times take
// static_cast<float>(now()), which only loses resolution, never wraps.

#include <array>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "client/fight/abilities.hpp"
#include "client/fight/chat.hpp"
#include "client/fight.hpp"
#include "client/fight/pings.hpp"
#include "client/fight/targeting.hpp"
#include "client/hud/combat_log.hpp"
#include "client/hud/layout.hpp"
#include "client/hud/window_cursors.hpp"
#include "client/limiter.hpp"
#include "client/live_config.hpp"
#include "client/online/join_form.hpp"
#include "client/online/join_window.hpp"
#include "client/online/session.hpp"
#include "client/sound/player.hpp"
#include "client/startup.hpp"
#include "client/water/effects.hpp"
#include "engine/hud.hpp"
#include "engine/renderer.hpp"
#include "engine/water_look.hpp"
#include "engine/window.hpp"
#include "game/catalog.hpp"
#include "game/map.hpp"
#include "game/movement.hpp"
#include "game/player_state.hpp"
#include "net/messages.hpp"

namespace client {

// ---------------------------------------------------------------------------
// [SECTION] Records kept by Game
// ---------------------------------------------------------------------------

// The start of an Instance's colour: the grid strength sits in w.
engine::Instance block_instance(const map::Block& block, float value);
engine::Instance ground_slab_instance();
engine::Instance water_instance(const map::Water& water);

// ---------------------------------------------------------------------------
// [SECTION] Game
// ---------------------------------------------------------------------------

struct Game {
  // --- Engine and GUI
  std::unique_ptr<engine::Renderer> renderer;
  bool gui_input = false;  // the GUI's SDL input glue is installed for the window
  // The sound player; made once at start-up, after "audio.toml" is read.
  std::optional<sounds::Sfx> sfx;
  // The custom cursor of each drawn look; the look in force is `fight.cursor_look`.
  WindowCursors cursors;

  // --- World and drawing
  map::World world;
  std::vector<engine::Instance> solids;           // the ground slab, then one per block
  std::vector<engine::Instance> water_instances;  // one per water box
  // The water effects: ripples over the first water box (none without
  // water), the spray, and the wake trail of the own player.
  std::optional<water_fx::RippleSim> ripples;
  water_fx::Splashes splashes;
  water_fx::WakeTrail wake;
  std::vector<water_fx::DropLook> drop_looks;  // reused each frame
  glm::mat4 view_proj{1.0f};
  glm::vec3 eye{0.0f};

  // --- Configuration, each re-read while the program runs
  LiveConfig<movement::MovementSettings> movement;
  LiveConfig<movement::WaterSettings> water;
  LiveConfig<engine::WaterLook> look;
  LiveConfig<GraphicsSettings> graphics;
  LiveConfig<hud::Tuning> hud_tuning;
  LiveConfig<combat::Catalog> combat;
  LiveConfig<sounds::AudioSettings> audio;  // used by every cue, so a change is heard at once
  Instant config_polled{};

  // --- Online
  std::optional<online::Session> session;
  online::JoinForm join;
  std::filesystem::path join_path;  // where the form is saved after a welcome; empty: not saved
  bool offline = false;
  std::vector<Other> others;

  // --- Local player
  player::PlayerState state;
  player::PlayerState prev_state;
  float facing = 0.0f;
  float accumulator = 0.0f;  // s not yet advanced by fixed steps
  uint64_t steps = 0;
  glm::vec3 correction{0.0f};

  // --- Camera
  float yaw = 0.0f;
  float pitch = start_pitch_default;
  float distance = 5.0f;
  glm::vec2 eye_height{0.0f};  // first- and second-stage smoothed feet heights

  // --- Input
  movement::MoveKeys keys;
  bool jump = false, rise = false, dive = false, shift = false, ping_key = false;
  glm::dvec2 cursor{0.0};  // physical window pixels
  bool cursor_inside = true;
  bool left_drag = false, right_drag = false, turning = false;
  float drag_distance = 0.0f;
  glm::vec2 drag_motion{0.0f};
  std::optional<glm::dvec2> drag_from;
  std::array<bool, 2> handled{false, false};
  bool right_pressed = false;
  bool moved = false;
  bool combat_tab = false;

  // --- Presentation
  // The fight as the client shows and drives it: the ability bar, target and
  // auto-attack wish, pending presses, the predicted rush, chat, combat log,
  // ping board, marks, floating numbers, slot flashes, the error line.
  Fight fight;
  std::vector<targeting::PlateRect> plate_rects;
  std::optional<uint64_t> tot_shown;

  // --- Timing and window
  // The clock frames are timed and paced on and joins are timed out by: the
  // system's, or one a test steps itself so the game moves alike on any
  // machine. The client clock of now() is the renderer's.
  WaitClock* clock = &system_wait_clock();
  bool focused = true;
  bool minimised = false, occluded = false, quit = false;
  bool debug = true;
  uint32_t frames = 0;
  Instant last_update{};
  Instant gui_frame{};  // when the GUI's last frame began, on `clock`
  std::optional<Instant> next_frame;
  RecentTimes frame_times, late_times, work_times;
  std::optional<std::string> shot;
  JoinWindowState join_ui;
  double shot_after = 0.0;  // KEELBRAND_SHOT_AFTER, s of client clock

  // --- Scripted test drivers
  double press_clock = 0.0;
  double driver_clock = 0.0;
  // KEELBRAND_WAIT_PLAYERS=N: the timed drivers wait for the first frame
  // that draws N other players and count their times from it, so clients
  // started one after another act on one timeline however long each took to
  // start and join. Without it they count from 0.
  std::size_t wait_players = 0;
  std::optional<double> driver_origin = 0.0;  // none while they wait

  // --- Per-frame scratch lists, kept to reuse their storage
  struct Scene {
    std::vector<engine::Instance> solids;
    std::vector<engine::Instance> outlines;
    std::vector<engine::Particle> particles;
    std::vector<engine::GroundRing> rings;
    std::vector<glm::vec4> trail;
    engine::HudFrame hud;
  } scene;

  // -------------------------------------------------------------------------
  // [SECTION] Operations
  // -------------------------------------------------------------------------

  // Everything at its start value; the renderer on `window`, the frames
  // timed on `clock`. Renderer failures are fatal.
  static std::unique_ptr<Game> create(std::shared_ptr<engine::Window> window, const EnvLookup& env,
                                      WaitClock& clock = system_wait_clock());
  Game(std::unique_ptr<engine::Renderer> renderer, map::World world);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The client clock (see the file's head). A game without a renderer (the
  // tests' headless game) stands at 0.
  double now() const { return renderer ? renderer->time() : 0.0; }
  // The timed drivers' clock: the client clock from their origin on.
  std::optional<double> driver_time() const {
    if (!driver_origin) return std::nullopt;
    return now() - *driver_origin;
  }
  bool welcomed() const { return session && session->welcomed(); }
  // Offline, or the session is welcomed: the local player moves and acts.
  bool in_game() const { return offline || welcomed(); }

  // One time step at `t` (a reading of `clock`): frame time, configuration
  // check, session, fixed steps. Returns dt in seconds (0 < dt <= 0.25).
  float update(Instant t);
  // The own feet point as drawn this frame: between the last two fixed steps,
  // plus the server correction, which first decays by one frame of `dt`.
  glm::vec3 drawn_feet(float dt);
  // The periodic configuration check.
  void check_config();
  // Plays a cue now, with the sound settings in force.
  void cue(const sounds::Cue& cue);
  // One fixed step of 1/60 s: input, movement, rush, prediction, water.
  void fixed_step(double now_s);
  // One drawn frame.
  void frame();

  // --- Hooks: parts of the update and frame that other modules fill in.
  // Each is called where the update or frame order puts it (frame_hooks.cpp).
  void apply_session_events(float dt, Instant t);          // session poll and its events
  void flush_session();                                    // after the fixed steps or while joining
  bool can_move(double now_s) const;                       // the own combatant may move
  void water_step(const player::PlayerState& stepped);     // spray and ripples of one fixed step
  void record_input(const player::MoveInput& input);       // prediction record and input sends
  void bar_follows_catalog(bool reloaded);                 // the bar takes the local catalog
  void join_driver();                                      // scripted join on the second frame
  void add_remote_players(float dt, double now_s);         // models and Game::others while welcomed
  void wake_and_spray(glm::vec3 feet, double now_s);       // wake trail, particles, ripple field
  void ui();                                               // GUI body: debug and join windows
  void update_target(glm::vec3 feet, double now_s);        // targeting, auto attack, cursor look
  void run_drivers(double now_s);                          // scripted test drivers
  void update_abilities(glm::vec3 feet, double now_s);     // presses, bar step, expiries
  void build_hud(double now_s, glm::vec3 feet);            // fills scene.hud while in game; feet as drawn
  void add_ground_rings(double now_s);                     // ping rings, in and out of game
  // Input from the window (keyboard and mouse rules).
  void key(int scancode, bool pressed, bool repeat);
  // Whether an Enter pressed now asks the join form to join: the form is
  // shown, and no join is under way (a welcome before the next draw would
  // keep the press for the next form).
  bool form_takes_enter() const { return !in_game() && !session; }
  void chat_key(int scancode, const std::string& text);
  void mouse_button(int button, bool pressed);
  bool chat_open() const;
  void scroll_log(int32_t lines);
  void close_session();

  // --- The fight's view of the game (game_fight.cpp)
  client::Scene fight_scene(double now_s) const;
  FrameInput fight_input(glm::vec3 feet) const;
  // Trace lines to standard output, messages to the session, sounds to the
  // sound player: everything the fight asked for since the last call.
  void drain_fight();
  void toggle_mute();

  // --- The online road (game_online.cpp, game_input.cpp)
  // The join form's name and address: a new session, or the error in the form.
  void start_join();
  // Ends the session (a refusal, a lost link, Escape); `reason` goes to the form.
  void leave(std::optional<std::string> reason);
  void apply_server_settings(const movement::MovementSettings& movement, const movement::WaterSettings& water);
  void apply_catalog(std::string_view text, std::optional<std::string_view> class_id);
  // What the fight and the chat make of the session's events.
  void session_event(const online::Event& event);
  // Values that belong to one session only, reset when a session starts or ends.
  void forget_session_values();
  void debug_ui();
  void end_drag();
  // G held with a click: a ping where the cursor's ray meets the level.
  void ping_at_cursor(net::PingKind kind);
  // A press on a HUD element (log tabs, chat channel, slots, target of
  // target); true when one took it.
  bool press_on_hud(bool left);
};

// The statistics line of a scripted capture, newline included.
std::string frame_statistics(const RecentTimes& frame_times, const RecentTimes& work_times);

// The body colour of another player: one of eight tints picked by its id.
glm::vec3 player_tint(uint64_t id);
inline constexpr glm::vec3 local_body_colour{0.85f, 0.75f, 0.35f};

// Tip-over angle of a player that went down at `down_at` (radians).
float tip_angle(std::optional<double> down_at, double now_s);

// Appends a player's two boxes (body and visor).
void append_player_model(std::vector<engine::Instance>& list, glm::vec3 feet, float yaw, glm::vec3 body,
                         float tip);
// Appends the target marker: a ring of 48 segments, and while the target is
// up, a box around its body.
void append_target_marker(std::vector<engine::Instance>& list, glm::vec3 feet, float yaw, bool up);

}  // namespace client
