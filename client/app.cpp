/*
 * Runs the client's window loop. SDL events are polled one by one into App::handle, which passes
 * each to the GUI gate first and then to the Game; once the queue is empty, about_to_wait paces
 * and draws or updates one frame. Scripted input is pushed into SDL's queue during that step, so
 * it is polled in the next round of the loop. GUI events held back in one frame are replayed after
 * it through the same gate. Until resumed has made the Game, events and frame steps return without
 * effect.
 */
#include "client/app.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "client/crash.hpp"
#include "client/drivers.hpp"
#include "client/hud/cursors.hpp"
#include "client/hud/layout.hpp"
#include "client/limiter.hpp"
#include "client/sound/player.hpp"

namespace client {

uint16_t cursor_size(const std::optional<std::string>& scale_variable, double scale_factor) {
  double scale = scale_factor;
  if (scale_variable) {
    if (std::optional<double> s = parse_f64(*scale_variable)) scale = *s;
  }
  // Must come before the clamp: NaN passes through std::clamp, and converting it to an integer is
  // undefined.
  if (!std::isfinite(scale)) scale = 1.0;
  // A scale of 1.5 gives 48; 0.25 gives 8, raised to 16; 5 gives 160, lowered to 128.
  return static_cast<uint16_t>(std::clamp(std::round(scale * 32.0), 16.0, 128.0));
}

int32_t wheel_lines(double delta, bool pixels) {
  // 40 pixels is 2.35, so 2 lines; half a wheel step is 1.5, so 2 lines, and minus half a step
  // gives -2.
  const double n = std::round(pixels ? delta / 17.0 : delta * 3.0);
  if (std::isnan(n)) return 0;
  // Both bounds are exact as doubles and fit int32_t, so the cast cannot overflow; infinities end
  // at the bounds.
  return static_cast<int32_t>(std::clamp(n, -2147483648.0, 2147483647.0));
}

void drag_motion(Game& game, float dx, float dy) {
  if (!game.left_drag && !game.right_drag) return;
  if (!game.turning) {
    game.drag_motion += glm::vec2(dx, dy);
    // Sums the length of the path, not the distance from the start: 3 px right and 3 px back
    // counts as 6 and starts the turn, though the held motion is then zero.
    game.drag_distance += std::sqrt(dx * dx + dy * dy);
    if (game.drag_distance < 4.0f) return;
    game.turning = true;
    // The held total already includes this event, so it replaces dx and dy instead of being added.
    // Two moves of 2 px right reach 4 and turn the yaw by -0.014 in one go.
    dx = game.drag_motion.x;
    dy = game.drag_motion.y;
    game.drag_motion = {0.0f, 0.0f};
  }
  game.yaw -= dx * 0.0035f;
  game.pitch = std::clamp(game.pitch + dy * 0.0035f, min_pitch, max_pitch);
  // Only a right drag carries facing along; a left drag alone changes just yaw and pitch.
  if (game.right_drag) game.facing = game.yaw;
}

std::optional<SDL_Event> scripted_event(std::string_view item, uint32_t window) {
  const size_t space = item.find(' ');
  // Without a space, find gives npos, so the whole item is the verb and rest stays empty.
  const std::string_view verb = item.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : item.substr(space + 1);
  const auto two_numbers = [&]() -> std::optional<std::pair<int, int>> {
    const size_t gap = rest.find(' ');
    if (gap == std::string_view::npos) return std::nullopt;
    const std::optional<float> a = drivers::read_number(rest.substr(0, gap));
    const std::optional<float> b = drivers::read_number(rest.substr(gap + 1));
    // The bound keeps huge values out of the int conversion below, which drops fractions: 12.9
    // becomes 12.
    if (!a || !b || std::abs(*a) > 1e6f || std::abs(*b) > 1e6f) return std::nullopt;
    return std::pair{static_cast<int>(*a), static_cast<int>(*b)};
  };
  SDL_Event e{};
  if (verb == "down" || verb == "up") {
    const SDL_Scancode code = SDL_GetScancodeFromName(std::string(rest).c_str());
    if (code == SDL_SCANCODE_UNKNOWN) return std::nullopt;
    e.type = verb == "down" ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.state = verb == "down" ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  } else if (verb == "text") {
    // Requiring less than the array's size leaves at least one byte after the text for a
    // terminator. Longer text is refused whole, not cut.
    if (rest.empty() || rest.size() >= sizeof(e.text.text)) return std::nullopt;
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window;
    rest.copy(e.text.text, rest.size());
  } else if (verb == "mouse" || verb == "move") {
    const auto xy = two_numbers();
    if (!xy) return std::nullopt;
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window;
    // App::handle reads x and y outside a drag and xrel and yrel during one, so a script needs
    // "mouse" to point and "move" to turn the camera.
    if (verb == "mouse") {
      e.motion.x = xy->first;
      e.motion.y = xy->second;
    } else {
      e.motion.xrel = xy->first;
      e.motion.yrel = xy->second;
    }
  } else if (verb == "press" || verb == "release") {
    if (rest != "left" && rest != "right") return std::nullopt;
    e.type = verb == "press" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window;
    e.button.button = rest == "left" ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT;
    e.button.state = verb == "press" ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
  } else if (verb == "wheel") {
    const std::optional<float> n = drivers::read_number(rest);
    if (!n || std::abs(*n) > 1e6f) return std::nullopt;
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window;
    // The whole-number field loses fractions, but App::handle reads preciseY: "wheel 0.5" gives y
    // 0 and still scrolls 2 lines.
    e.wheel.y = static_cast<int>(*n);
    e.wheel.preciseY = *n;
  } else if (verb == "blur" && rest.empty()) {
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  } else {
    return std::nullopt;
  }
  return e;
}

void App::push_scripted_input() {
  if (!input_script_) return;
  // Only the earliest time due goes this frame; a frame that ran late leaves
  // the later times to the frames after it. So the game takes items scripted
  // for different times in different frames, in their order, however long a
  // frame lasts, while items of one time still share a frame.
  const float clock = static_cast<float>(input_clock_);
  const std::optional<double> now = game->driver_time();
  if (!now) return;
  const std::optional<float> next = drivers::first_due(*input_script_, clock, static_cast<float>(*now));
  if (!next) return;
  for (const std::string& item : drivers::text_items(*input_script_, clock, *next)) {
    // An item that does not parse is skipped, and the clock below still moves past it, so it is
    // not tried again.
    if (std::optional<SDL_Event> e = scripted_event(item, window_->id())) SDL_PushEvent(&*e);
  }
  // Moves to the time just pushed, not to now. With items at 1 s and 2 s and a frame at 3 s, this
  // frame pushes the first and the next frame the second.
  input_clock_ = *next;
}

void App::resumed() {
  if (game) return;
  tl::expected<std::shared_ptr<engine::Window>, std::string> window = engine::Window::create();
  // fatal ends the process, so the window is valid from here on.
  if (!window) fatal("create window: " + window.error());
  window_ = *window;
  game = Game::create(window_, env_, clock_);
  game->cursors.make(cursor_size(env_text(env_, "KEELBRAND_CURSOR_SCALE"), window_->scale_factor()));
  input_script_ = env_text(env_, "KEELBRAND_INPUT");
}

void App::handle(const SDL_Event& event) {
  if (!game) return;
  Game& g = *game;
  // Enter asks the join form to join when the form takes it as it is
  // pressed, and reaches the form after the text typed before it.
  const bool enter = event.type == SDL_KEYDOWN && event.key.repeat == 0 &&
                     (event.key.keysym.scancode == SDL_SCANCODE_RETURN ||
                      event.key.keysym.scancode == SDL_SCANCODE_KP_ENTER);
  to_gui({event, enter && g.form_takes_enter()});
  const double scale = window_->scale_factor();
  switch (event.type) {
    case SDL_QUIT:
      g.close_session();
      exit_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != window_->id()) break;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          const glm::uvec2 size = window_->drawable_size();
          // A drawable with no width or height counts as minimised, so about_to_wait treats the
          // window as hidden even without a minimise event.
          g.minimised = size.x == 0 || size.y == 0;
          g.renderer->resize(size.x, size.y);
          break;
        }
        case SDL_WINDOWEVENT_CLOSE:
          g.close_session();
          exit_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          g.focused = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          g.focused = false;
          // Releases made while another window has the focus may not arrive here, so held keys are
          // dropped now rather than left stuck down.
          g.keys = {};
          g.rise = g.dive = false;
          // Ends a drag the same way, by releasing both buttons; about_to_wait then sees no drag
          // and leaves relative mouse mode.
          if (g.left_drag || g.right_drag) {
            g.mouse_button(SDL_BUTTON_LEFT, false);
            g.mouse_button(SDL_BUTTON_RIGHT, false);
          }
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          g.minimised = true;
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          g.minimised = false;
          break;
        // The window library reports no occlusion; hidden and shown stand in.
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_SHOWN:
          g.occluded = event.window.event == SDL_WINDOWEVENT_HIDDEN;
          g.last_update = g.clock->now();
          break;
        case SDL_WINDOWEVENT_ENTER:
          g.cursor_inside = true;
          break;
        case SDL_WINDOWEVENT_LEAVE:
          g.cursor_inside = false;
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Scancode code = event.key.keysym.scancode;
      if (code == SDL_SCANCODE_UNKNOWN) break;
      const bool pressed = event.type == SDL_KEYDOWN;
      if (g.chat_open() && g.in_game()) {
        if (pressed) {
          g.chat_key(code, {});
        } else {
          // Releases still reach the game while chat is open, so a key held since before it opened
          // does not stay down.
          g.key(code, false, false);
        }
      } else {
        g.key(code, pressed, event.key.repeat != 0);
      }
      break;
    }
    case SDL_TEXTINPUT:
      // Typed characters follow their key press.
      if (g.chat_open() && g.in_game()) g.chat_key(SDL_SCANCODE_UNKNOWN, event.text.text);
      break;
    case SDL_MOUSEMOTION:
      if (g.left_drag || g.right_drag) {
        drag_motion(g, static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
      } else {
        // SDL reports logical pixels; the scale turns them into the units of the renderer's width
        // and height, which the chat hit test below compares with.
        g.cursor = glm::dvec2(event.motion.x, event.motion.y) * scale;
      }
      break;
    case SDL_MOUSEWHEEL: {
      if (!g.combat_tab) break;
      if (hud::chat_at(static_cast<float>(g.cursor.x), static_cast<float>(g.cursor.y),
                       static_cast<float>(g.renderer->width()), static_cast<float>(g.renderer->height()))) {
        // The window library reports wheel steps, as lines (touchpads in
        // fractions of one), positive away from the player.
        g.scroll_log(wheel_lines(event.wheel.preciseY, false));
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      g.mouse_button(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
      break;
    default:
      break;
  }
}

namespace {

// The modifiers the GUI tells apart, one bit each, from the window library's
// (either Shift is Shift).
uint8_t gui_modifiers(uint16_t mod) {
  // Shift and Ctrl together give 3. Lock keys are ignored, so toggling Caps Lock does not count as
  // a change of modifiers. feed_gui unpacks the same bits.
  return static_cast<uint8_t>(((mod & KMOD_SHIFT) != 0 ? 1 : 0) | ((mod & KMOD_CTRL) != 0 ? 2 : 0) |
                              ((mod & KMOD_ALT) != 0 ? 4 : 0) | ((mod & KMOD_GUI) != 0 ? 8 : 0));
}

}  // namespace

void App::to_gui(const GuiEvent& e) {
  const SDL_Event& event = e.event;
  const bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
  // Typing "a" within one frame: the press is fed, its text waits because a key was pressed, and
  // the release waits because the queue is no longer empty. After the frame both pass, as the
  // marks have been cleared.
  const bool wait = [&] {
    if (!gui_waiting_.empty()) return true;
    if (event.type == SDL_TEXTINPUT) return gui_pressed_;
    if (!key) return false;
    const SDL_Scancode code = event.key.keysym.scancode;
    // Auto-repeats are not changes, and the range test guards the bitset index.
    const bool second_change = event.key.repeat == 0 && code < SDL_NUM_SCANCODES && gui_changed_[code];
    const bool new_modifiers = gui_modifiers(event.key.keysym.mod) != gui_modifiers_;
    return second_change || (new_modifiers && gui_read_modifiers_);
  }();
  if (wait) {
    gui_waiting_.push_back(e);
    return;
  }
  feed_gui(e);
}

void App::feed_gui(const GuiEvent& e) {
  Game& g = *game;
  const SDL_Event& event = e.event;
  // With gui_input off, Dear ImGui gets nothing, but the bookkeeping below still runs, so the gate
  // keeps working from current state.
  if (g.gui_input) ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_TEXTINPUT) gui_read_modifiers_ = true;
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
  gui_modifiers_ = gui_modifiers(event.key.keysym.mod);
  if (g.gui_input) {
    // The modifiers held with this key, not those held now: the key may
    // have waited for this frame after they were released.
    ImGuiIO& io = ImGui::GetIO();
    // Has to follow the backend's call above, which sets these flags from the modifiers held now.
    io.KeyShift = (gui_modifiers_ & 1) != 0;
    io.KeyCtrl = (gui_modifiers_ & 2) != 0;
    io.KeyAlt = (gui_modifiers_ & 4) != 0;
#ifndef _WIN32
    io.KeySuper = (gui_modifiers_ & 8) != 0;
#endif
  }
  const SDL_Scancode code = event.key.keysym.scancode;
  if (event.key.repeat == 0) {
    if (code < SDL_NUM_SCANCODES) gui_changed_.set(code);
    if (event.type == SDL_KEYDOWN) gui_pressed_ = gui_read_modifiers_ = true;
  }
  // Asks the form again, since it may have changed while this Enter waited; it must accept both at
  // the press and now.
  if (e.enter && g.form_takes_enter()) g.join_ui.enter = true;
}

void App::release_gui_events() {
  // Cleared before the replay, so waiting events are judged against a new frame. gui_modifiers_
  // stays, as those modifiers are still in force.
  gui_changed_.reset();
  gui_pressed_ = gui_read_modifiers_ = false;
  // The queue must be emptied first, or to_gui would find it non-empty and put every event back.
  // Events that must wait again join the new queue in order: press, release, press of one key
  // spreads over three frames.
  const std::vector<GuiEvent> waiting = std::exchange(gui_waiting_, {});
  for (const GuiEvent& e : waiting) to_gui(e);
}

void App::redraw() {
  Game& g = *game;
  const auto start = std::chrono::steady_clock::now();
  g.frame();
  // Comes after the frame has read the GUI's state, so what is released here belongs to the next
  // one.
  release_gui_events();
  g.work_times.push(millis(std::chrono::steady_clock::now() - start));
  if (g.quit) {
    // A scripted capture ends the program: leave the server now rather than
    // after its time-out.
    g.close_session();
    exit_ = true;
    if (g.renderer->capture_error) exit_status_ = 1;
  }
}

void App::about_to_wait() {
  if (!game || exit_) return;
  Game& g = *game;
  push_scripted_input();
  // Raw motion while dragging: the cursor stays where the drag began.
  const bool dragging = g.left_drag || g.right_drag;
  // Switches the mode only when it differs from what the drag needs, not on every frame.
  if ((SDL_GetRelativeMouseMode() == SDL_TRUE) != dragging) SDL_SetRelativeMouseMode(dragging ? SDL_TRUE : SDL_FALSE);

  const GraphicsSettings& settings = g.graphics.value;
  const FramePlan plan = plan_frame(g.shot.has_value(), g.minimised || g.occluded, g.focused, settings.fps_foreground,
                                    settings.fps_background);
  if (plan.rate) {
    const Paced paced = pace(g.next_frame, frame_period(*plan.rate), *g.clock);
    // Kept for the next call, so each paced frame is timed from the deadline before it.
    g.next_frame = paced.next_frame;
    g.late_times.push(paced.late_ms);
  } else {
    // Drops the old deadline, so pacing that resumes later does not start from a stale one.
    g.next_frame.reset();
    g.late_times.push(0.0f);
  }
  if (!plan.draw) {
    g.update(g.clock->now());
    // No frame reads them while the window is hidden; they go on rather
    // than pile up.
    release_gui_events();
    return;
  }
  redraw();
}

int main() {
  const EnvLookup env = process_env();
  // Both dump modes return before SDL starts, so they need no window. If both variables are set,
  // only the sounds are written.
  if (std::optional<std::string> folder = env_text(env, "KEELBRAND_SOUNDS")) {
    tl::expected<std::string, std::string> written = sounds::dump(*folder);
    if (!written) fatal("write sounds: " + written.error());
    std::fprintf(stdout, "%s\n", written->c_str());
    return 0;
  }
  if (std::optional<std::string> folder = env_text(env, "KEELBRAND_CURSORS")) {
    tl::expected<std::string, std::string> written = cursors::dump(*folder);
    if (!written) fatal("write cursors: " + written.error());
    std::fprintf(stdout, "%s\n", written->c_str());
    return 0;
  }
  install_crash_log();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fatal(std::string("event loop: ") + SDL_GetError());

  int status = 0;
  {
    // The inner scope destroys the App, with its window and Game, before SDL_Quit; only the status
    // outlives it.
    App app(env);
    app.resumed();
    SDL_Event event;
    // Exit is checked once a round: events queued behind a quit are still handled, and
    // about_to_wait then returns without a frame.
    while (!app.exiting()) {
      while (SDL_PollEvent(&event)) app.handle(event);
      app.about_to_wait();
    }
    status = app.exit_status();
  }
  SDL_Quit();
  return status;
}

}  // namespace client
