// Keyboard and mouse: keys by physical position (SDL scancodes, so the
// bindings stay put on any layout), mouse buttons on the HUD and the world,
// and the camera drag with its dead zone.

#include <cmath>

#include <SDL.h>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "client/hud/layout.hpp"

#include "client/game.hpp"

namespace client {

void Game::key(int scancode, bool pressed, bool repeat) {
  // Held keys follow `pressed`, so their release clears them; one-shot actions use `fresh`, so key
  // repeat does not fire them again.
  const bool fresh = pressed && !repeat;
  if (scancode == SDL_SCANCODE_F1) {
    if (fresh) debug = !debug;
    return;
  }
  // Escape also cancels a join still under way.
  if (scancode == SDL_SCANCODE_ESCAPE && fresh && !in_game() && session) {
    leave(std::nullopt);
    return;
  }
  // The join form is shown: its keys are the GUI's (see form_takes_enter).
  if (!in_game()) return;
  switch (scancode) {
    case SDL_SCANCODE_1: case SDL_SCANCODE_2: case SDL_SCANCODE_3: case SDL_SCANCODE_4:
    case SDL_SCANCODE_5: case SDL_SCANCODE_6: case SDL_SCANCODE_7: case SDL_SCANCODE_8:
      // SDL numbers the scancodes of 1 to 8 consecutively, so key 1 gives slot 0 and key 8 gives
      // slot 7.
      if (fresh) fight.presses.push_back(static_cast<size_t>(scancode - SDL_SCANCODE_1));
      break;
    case SDL_SCANCODE_W: case SDL_SCANCODE_UP: keys.forward = pressed; break;
    case SDL_SCANCODE_S: case SDL_SCANCODE_DOWN: keys.back = pressed; break;
    case SDL_SCANCODE_A: keys.left = pressed; break;
    case SDL_SCANCODE_D: keys.right = pressed; break;
    case SDL_SCANCODE_G: ping_key = pressed; break;
    case SDL_SCANCODE_X: dive = pressed; break;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: shift = pressed; break;
    case SDL_SCANCODE_SPACE:
      // One press sets two things: `jump` is consumed by the next fixed step, while `rise` lasts
      // as long as the key is held.
      if (fresh) jump = true;
      rise = pressed;
      break;
    case SDL_SCANCODE_M:
      if (fresh) toggle_mute();
      break;
    case SDL_SCANCODE_TAB:
      // Key repeats count here, unlike for the other one-shot keys. The stored value tells whether
      // Shift was held.
      if (pressed) fight.tab = shift;
      break;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER:
      if (fresh && !fight.chat.open) {
        fight.chat.begin();
        // Held movement is dropped as the chat opens, so the player does not walk on while text is
        // typed.
        keys = {};
        dive = false;
        jump = false;
        rise = false;
      }
      break;
    case SDL_SCANCODE_ESCAPE:
      if (!fresh) break;
      // Escape works in stages: the first press clears the target, and only a press without one
      // leaves the session. Offline without a target it does nothing.
      if (fight.target) {
        fight.target.reset();
      } else if (session) {
        leave(std::nullopt);
      }
      break;
    default: break;
  }
}

void Game::mouse_button(int button, bool pressed) {
  if (button != SDL_BUTTON_LEFT && button != SDL_BUTTON_RIGHT) return;
  const size_t b = button == SDL_BUTTON_LEFT ? 0 : 1;
  if (!pressed) {
    // The press went to a ping or the HUD and started no drag, so its release must not end one or
    // count as a click.
    if (handled[b]) {
      handled[b] = false;
      return;
    }
    const bool was_dragging = left_drag || right_drag;
    (b == 0 ? left_drag : right_drag) = false;
    // With both buttons down the drag goes on until the second is released; only then is the
    // cursor given back. Releases are treated before the in_game() test, so a drag can also end
    // after the game was left.
    if (left_drag || right_drag) return;
    if (was_dragging) end_drag();
    return;
  }
  if (!in_game()) return;
  // A button pressed during a drag joins it without asking the HUD or the ping key, because the
  // cursor is hidden then. Both buttons together walk forward.
  if (left_drag || right_drag) {
    (b == 0 ? left_drag : right_drag) = true;
  } else if (ping_key) {
    ping_at_cursor(b == 0 ? net::PingKind::Info : net::PingKind::Warning);
    handled[b] = true;
    return;
  } else if (press_on_hud(b == 0)) {
    handled[b] = true;
    return;
  } else {
    (b == 0 ? left_drag : right_drag) = true;
    // Only the button that starts the drag records the place; end_drag() returns the cursor there
    // and uses it for a click.
    drag_from = cursor;
    turning = false;
    right_pressed = false;
    drag_motion = glm::vec2(0.0f);
    drag_distance = 0.0f;
    SDL_Window* w = renderer->window().sdl();
    // Locked (relative) mode gives raw motion; where the window refuses it,
    // keeping the cursor inside the window still lets the drag turn.
    if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) SDL_SetWindowGrab(w, SDL_TRUE);
    SDL_ShowCursor(SDL_DISABLE);
  }
  if (b == 1) {
    // Set after the reset above and also when the right button joins a left drag, so either case
    // ends as a right click if the camera was not turned.
    right_pressed = true;
    // `turning` is false for a new drag, so this applies to a right button joining a turn already
    // under way: the player faces the camera direction at once.
    if (turning) facing = yaw;
  }
}

void Game::end_drag() {
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_SetWindowGrab(renderer->window().sdl(), SDL_FALSE);
  // Taking the value out means a second call finds none and so neither moves the cursor nor
  // produces another click.
  const std::optional<glm::dvec2> from = std::exchange(drag_from, std::nullopt);
  if (from) {
    // Window coordinates are logical pixels; `cursor` is physical.
    const double scale = renderer->window().scale_factor();
    // At a scale of 1.5, physical x 1500 becomes logical x 1000.
    SDL_WarpMouseInWindow(renderer->window().sdl(), static_cast<int>(from->x / scale),
                          static_cast<int>(from->y / scale));
    cursor = *from;
  }
  SDL_ShowCursor(SDL_ENABLE);
  // A drag that never became a turn is a click, placed where the button went down.
  if (!turning && from) {
    fight.click = Click{static_cast<float>(from->x), static_cast<float>(from->y), right_pressed};
  }
}

void Game::ping_at_cursor(net::PingKind kind) {
  const float w = static_cast<float>(renderer->width());
  const float h = static_cast<float>(renderer->height());
  // Turns the pixel into a point on the far plane: at width 1920, x = 0, 960 and 1920 become -1, 0
  // and 1. Y is flipped because pixels count downwards.
  const glm::vec4 far = glm::inverse(view_proj) *
                        glm::vec4(2.0f * static_cast<float>(cursor.x) / w - 1.0f,
                                  1.0f - 2.0f * static_cast<float>(cursor.y) / h, 1.0f, 1.0f);
  // The division by w below would otherwise give no usable direction.
  if (far.w == 0.0f) return;
  const glm::vec3 direction = glm::normalize(glm::vec3(far) / far.w - eye);
  const auto hit = world.cast_ray(eye, direction, 400.0f);
  // The ray ends after 400 units; a cursor on the sky or on anything farther away sends nothing.
  if (hit && session) session->send_ping(kind, eye + hit->distance * direction);
}

// Returns true also for presses that change nothing, which keeps them from starting a camera drag
// in mouse_button(). The rectangles are scaled by `s` and have to agree with where the HUD is
// drawn.
bool Game::press_on_hud(bool left) {
  const float w = static_cast<float>(renderer->width());
  const float h = static_cast<float>(renderer->height());
  const float s = hud::scale(w, h);
  const float x = static_cast<float>(cursor.x);
  const float y = static_cast<float>(cursor.y);
  const auto inside = [&](float x0, float x1, float y0, float y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
  // At scale 1 and height 1080 this tab covers x 22 to 84 and y 752 to 772, since y is measured up
  // from the bottom edge.
  if (left && inside(22 * s, 84 * s, h - 328 * s, h - 308 * s)) {
    combat_tab = false;
    return true;
  }
  if (left && inside(88 * s, 150 * s, h - 328 * s, h - 308 * s)) {
    combat_tab = true;
    return true;
  }
  if (left && fight.chat.open && inside(16 * s, 80 * s, h - 155 * s, h - 131 * s)) {
    fight.chat.all = !fight.chat.all;
    return true;
  }
  if (const auto slot = hud::slot_at(x, y, w, h, fight.bar.slot_count())) {
    // The attack slot sets a request of its own; other slots join the queue that the number keys
    // fill. A right press is taken without effect.
    if (left && *slot == hud::attack_slot) {
      fight.attack_request = true;
    } else if (left) {
      fight.presses.push_back(*slot);
    }
    return true;
  }
  if (tot_shown && inside(w / 2 + 543 * s, w / 2 + 673 * s, h - 95.5f * s, h - 61.5f * s)) {
    // A left press on the player's own entry is taken but does not target the player.
    const bool self = welcomed() && session->id == tot_shown;
    if (left && !self) fight.target = tot_shown;
    return true;
  }
  return false;
}

void Game::chat_key(int scancode, const std::string& text) {
  std::optional<chat::Key> key;
  switch (scancode) {
    case SDL_SCANCODE_BACKSPACE: key = chat::Key(chat::Key::Backspace); break;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: key = chat::Key(chat::Key::Enter); break;
    case SDL_SCANCODE_TAB: key = chat::Key(chat::Key::Tab); break;
    case SDL_SCANCODE_ESCAPE: key = chat::Key(chat::Key::Escape); break;
    default:
      // The named keys above win over any text that comes with them; a key with neither is
      // ignored.
      if (!text.empty()) key = chat::Key::typed(text);
      break;
  }
  if (!key) return;
  fight.chat_key(*key, fight_scene(now()));
  // Hands over what the key caused at once, such as a finished message, without waiting for the
  // frame's next drain.
  drain_fight();
}

void Game::toggle_mute() {
  if (sfx) sfx->silenced = !sfx->silenced;
}

}  // namespace client
