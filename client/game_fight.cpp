// The fight's steps of the frame: targeting and the auto-attack wish, the
// scripted test drivers, the ability presses, and handing what the fight
// asked for to the session, the standard output and the sound player.

#include <cstdio>
#include <cstdlib>

#include "client/drivers.hpp"
#include "base/overloaded.hpp"
#include "client/game.hpp"
#include "client/cues.hpp"

namespace client {

namespace {

std::optional<std::string> text_var(const char* name) {
  return env_text(process_env(), name);
}
// Presence alone counts: a variable set to "0" or to nothing is still set.
bool var_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

// The return type is qualified because inside Game the plain name Scene means the nested scratch
// lists. The session pointer refers into Game's own optional, so the result must not be used after
// the session is reset.
client::Scene Game::fight_scene(double now_s) const {
  client::Scene s;
  s.now = static_cast<float>(now_s);
  s.session = session ? &*session : nullptr;
  s.others = others;
  s.state = state;
  s.eye = eye;
  s.camera_yaw = yaw;
  return s;
}

// Needs a renderer for the width and height, so a game without one must not call this.
FrameInput Game::fight_input(glm::vec3 feet) const {
  FrameInput in;
  in.feet = feet;
  in.world = &world;
  in.view_proj = view_proj;
  in.width = static_cast<float>(renderer->width());
  in.height = static_cast<float>(renderer->height());
  in.plates = plate_rects;
  in.cursor = glm::vec2(cursor);
  in.cursor_inside = cursor_inside;
  in.left_drag = left_drag;
  in.right_drag = right_drag;
  in.in_game = in_game();
  in.tot_shown = tot_shown;
  // `moved` covers what the flags no longer show, such as a jump that a fixed step has already
  // consumed.
  in.moving = keys.forward || keys.back || keys.left || keys.right || (left_drag && right_drag) ||
              rise || jump || dive || moved;
  const hud::Tuning& tuning = hud_tuning.value;
  in.queue_window = tuning.queue_window;
  in.damage_time = tuning.damage_time;
  in.error_time = tuning.error_time;
  in.drivers.tab = var_set("KEELBRAND_TAB");
  in.drivers.face = var_set("KEELBRAND_FACE");
  in.drivers.hover_player = var_set("KEELBRAND_HOVER_PLAYER");
  // While the drivers wait for players, the attack text stays unset; the tab, face and hover
  // drivers do not wait.
  if (driver_origin) {
    in.drivers.attack = text_var("KEELBRAND_ATTACK");
    in.drivers.origin = static_cast<float>(*driver_origin);
  }
  in.drivers.hover = text_var("KEELBRAND_HOVER");
  return in;
}

void Game::update_target(glm::vec3 feet, double now_s) {
  const TargetStep step = fight.update_target(fight_scene(now_s), fight_input(feet));
  // The facing changes only when the fight asks for it; otherwise the player's own stays.
  if (step.facing) facing = *step.facing;
  if (step.look_changed) cursors.show(fight.cursor_look);
  drain_fight();
}

void Game::run_drivers(double now_s) {
  // Placed before the origin test, so the combat tab is chosen even while the timed drivers wait.
  if (var_set("KEELBRAND_COMBAT_TAB")) combat_tab = true;
  if (!driver_origin) return;
  // Built before now_s is shifted: the scene keeps the client clock, while the scripted items
  // below are timed from driver_origin. With an origin of 12, client second 15 is driver second 3.
  const client::Scene scene = fight_scene(now_s);
  now_s -= *driver_origin;
  const float now = static_cast<float>(now_s);
  if (const auto text = text_var("KEELBRAND_PRESS")) {
    // press_clock holds the time of the previous run, so the two times bound the stretch to look
    // at. Due slots join the same queue as key presses.
    const drivers::Presses due = drivers::press_items(*text, static_cast<float>(press_clock), now);
    fight.presses.insert(fight.presses.end(), due.slots.begin(), due.slots.end());
    if (due.jump) jump = true;
  }
  // Moves on even when nothing is scripted, so the next stretch starts where this one ended.
  press_clock = now_s;

  const float clock = static_cast<float>(driver_clock);
  for (const char* name : {"KEELBRAND_SAY", "KEELBRAND_TYPE"}) {
    const auto text = text_var(name);
    if (!text) continue;
    // "KEELBRAND_" is ten characters long, so index 10 is the first letter after it: S for SAY, T
    // for TYPE. SAY follows its text with Enter; TYPE does not. A new name in the list must keep
    // these letters distinct.
    const bool enter = name[10] == 'S';
    for (std::string& typed : drivers::text_items(*text, clock, now)) {
      fight.chat.begin();
      fight.chat_key(chat::Key::typed(std::move(typed)), scene);
      if (enter) fight.chat_key(chat::Key(chat::Key::Enter), scene);
    }
  }
  if (const auto text = text_var("KEELBRAND_PING")) {
    for (const drivers::Ping& ping : drivers::ping_items(*text, clock, now)) {
      // Goes straight to the session instead of through the outbox; without a session the ping is
      // dropped.
      if (session) session->send_ping(ping.kind, ping.at);
    }
  }
  // Set only after the text and ping drivers have both read `clock`, since they share the same
  // stretch of time.
  driver_clock = now_s;
  drain_fight();
}

void Game::update_abilities(glm::vec3 feet, double now_s) {
  fight.update_abilities(fight_scene(now_s), fight_input(feet));
  // The presses read the moved flag without clearing it; the bar's step took it.
  moved = false;
  drain_fight();
}

void Game::drain_fight() {
  // No newline is added here, so each trace line has to bring its own.
  for (const std::string& line : fight.trace) std::fwrite(line.data(), 1, line.size(), stdout);
  if (!fight.trace.empty()) std::fflush(stdout);
  fight.trace.clear();
  for (Outgoing& message : fight.outbox) {
    // Without a session the messages are discarded by the clear() below, not kept, so a later
    // session does not receive old requests.
    if (!session) break;
    // There is no catch-all handler, so a new message type in Outgoing needs its own lambda here
    // before this compiles.
    std::visit(Overloaded{
                   [&](net::ClientMsg::Target& m) { session->send_target(m.target); },
                   [&](net::ClientMsg::AutoAttack& m) { session->send_auto_attack(m.on); },
                   [&](net::ClientMsg::Cast& m) { session->send_cast(m.slot, m.target, m.sight); },
                   [&](net::ClientMsg::Chat& m) { session->send_chat(m.channel, std::move(m.text)); },
                   [&](net::ClientMsg::Ping& m) { session->send_ping(m.kind, m.at); },
               },
               message);
  }
  fight.outbox.clear();
  // Sounds play with or without a session, so an offline fight is heard too.
  for (const Sound& sound : fight.sounds) cue(sounds::cue_of(sound));
  fight.sounds.clear();
}

}  // namespace client
