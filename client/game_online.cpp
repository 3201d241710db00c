// The online road of the game: joining and leaving, the session's events
// applied each update, the prediction's records and sends, and the two GUI
// windows (join form and debug read-out).
//
// [SECTION] Joining and leaving
// [SECTION] Session events
// [SECTION] Fixed-step records and sends
// [SECTION] Other players
// [SECTION] Windows

#include <cstdio>
#include <utility>

#include <SDL.h>
#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <imgui.h>

#include "base/overloaded.hpp"
#include "client/debug_view.hpp"
#include "client/game.hpp"
#include "client/online/join_window.hpp"
#include "game/player.hpp"
#include "net/text_rules.hpp"

namespace client {

namespace {

// Returns string literals, so the pointer stays valid for the whole run and the caller has nothing
// to free or copy.
const char* present_mode_name(engine::PresentMode mode) {
  switch (mode) {
    case engine::PresentMode::Fifo: return "Fifo";
    case engine::PresentMode::Immediate: return "Immediate";
    case engine::PresentMode::Mailbox: return "Mailbox";
  }
  // Reached only for a value outside the three cases; it still gives the caller a printable name.
  return "Fifo";
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Joining and leaving
// ---------------------------------------------------------------------------

void Game::start_join() {
  // The new session is opened before the old one is touched. If opening fails, a running session
  // goes on as it was and only the join form's status changes.
  auto opened = online::open_session(join, clock->now());
  if (!opened) {
    join.status = opened.error();
    return;
  }
  if (session) session->close();
  // Clears what the old session left behind before the new one takes its place. No event of the
  // new session has been polled yet, so nothing of its own can be lost here.
  forget_session_values();
  session.emplace(std::move(*opened));
  join.status.reset();
}

// Ends the session and puts the client back into its state before joining. The reason ends up in
// the join form's status; passing nullopt clears that status. It also works without a session, in
// which case only the resets run.
void Game::leave(std::optional<std::string> reason) {
  if (session) {
    session->close();
    session.reset();
  }
  join.status = std::move(reason);
  // Held keys and the rise and dive flags are dropped, so nothing pressed during the session
  // carries on after it.
  keys = {};
  rise = false;
  dive = false;
  // Releases go through mouse_button, so its normal handling of a release runs. Both buttons are
  // released even if just one drag was active.
  if (left_drag || right_drag) {
    mouse_button(SDL_BUTTON_LEFT, false);
    mouse_button(SDL_BUTTON_RIGHT, false);
  }
  forget_session_values();
  // apply_server_settings overwrote these two, values and status alike. Without loading them again
  // the last server's settings would stay in force after leaving.
  movement.load("loaded");
  water.load("loaded");
}

// Unlike leave, this keeps the session object, the join status and the held input as they are; it
// only closes the link.
void Game::close_session() {
  if (session) session->close();
}

void Game::join_driver() {
  const EnvLookup env = process_env();
  const std::optional<std::string> name = env_text(env, "KEELBRAND_JOIN");
  // The name is what switches the automatic join on. A server given without a name does nothing,
  // and a name without a server joins whatever join.server already holds.
  if (!name) return;
  join.name = *name;
  if (std::optional<std::string> server = env_text(env, "KEELBRAND_SERVER")) join.server = *server;
  start_join();
}

// Nothing a session decided may leak into the next one: the server starts a
// new player afresh, so the client does too.
void Game::forget_session_values() {
  fight.auto_attack = false;
  fight.sent_target.reset();
  fight.target.reset();
  fight.rush.reset();
  fight.rush_end.reset();
  fight.presses.clear();
  fight.tab.reset();
  fight.click.reset();
  fight.attack_request = false;
  fight.charge_note.reset();
  fight.hovered.reset();
  fight.swing_at.reset();
  fight.marks.clear();
  fight.floaters.clear();
  // add_remote_players looks up this map by player id to tip the model over. An id left from the
  // old session could show a standing player of the next one as down.
  fight.down_at.clear();
  fight.cc_at.clear();
  fight.bar.restart();
  others.clear();
  tot_shown.reset();
}

void Game::apply_server_settings(const movement::MovementSettings& m, const movement::WaterSettings& w) {
  movement.value = m;
  movement.status = "movement from the server";
  water.value = w;
  water.status = "water from the server";
}

void Game::apply_catalog(std::string_view text, std::optional<std::string_view> class_id) {
  // On a parse error the method returns before the status is set, so the debug window never claims
  // a server catalog that was not taken. The session itself goes on. A Welcome passes a class id,
  // a Settings event passes nullopt.
  if (auto done = abilities::apply_catalog(fight.bar, text, class_id); !done) {
    std::fprintf(stderr, "the server's combat catalog doesn't parse here: %s\n", done.error().c_str());
    return;
  }
  combat.status = "combat from the server";
}

// ---------------------------------------------------------------------------
// [SECTION] Session events
// ---------------------------------------------------------------------------

void Game::apply_session_events(float dt, Instant t) {
  if (!session) return;
  // The frame time arrives as float seconds and is cast to the network's duration type, since poll
  // takes both the elapsed time and the current instant.
  auto events =
      session->poll(std::chrono::duration_cast<net::Duration>(std::chrono::duration<float>(dt)), t);
  for (online::Event& event : events) {
    std::visit(Overloaded{
                   [&](online::Event::Welcome& w) {
                     // Settings and catalog come first, so the bar restart below already works on
                     // the new catalog.
                     apply_server_settings(w.movement, w.water);
                     apply_catalog(w.catalog, w.class_id);
                     // The server starts a new unit with every welcome: the
                     // old one's cooldowns, auras or down state are gone there.
                     fight.bar.restart();
                     fight.marks.clear();
                     // Both states get the same value, so there is no step between them that would
                     // sweep the player from the old place to the new one.
                     state = w.state;
                     prev_state = w.state;
                     // The state's position is the body's centre; subtracting feet_below_center
                     // gives the height of the feet. The single number fills both components, so
                     // the eye height starts without a difference to smooth out.
                     eye_height = glm::vec2(w.state.position.y - player::feet_below_center);
                     // The leftover correction, wake and unspent step time belong to the movement
                     // before the welcome and would otherwise disturb the first steps after it.
                     correction = glm::vec3(0.0f);
                     wake.clear();
                     accumulator = 0.0f;
                     join.status.reset();
                     // The form is saved only once a server has accepted the join, so a failed
                     // attempt never replaces the stored entries. An empty path means nothing is
                     // saved.
                     if (!join_path.empty()) join.save(join_path);
                   },
                   [&](online::Event::Settings& s) {
                     apply_server_settings(s.movement, s.water);
                     apply_catalog(s.catalog, std::nullopt);
                   },
                   [&](online::Event::Snapshot& s) {
                     // A Dropped event earlier in the same batch has already run leave, which
                     // resets the session, so a later snapshot can find none.
                     if (!session) return;
                     // The 1/60 s step agrees with record_input, where a send on every second step
                     // makes thirty a second. If the step rate changes, this number has to change
                     // with it.
                     const auto fixed = session->prediction.reconcile(s.ack, s.state, movement.value, water.value,
                                                                      world, 1.0f / 60.0f);
                     if (!fixed) return;
                     // The previous state is shifted by the same amount as the current one, so the
                     // movement between them is kept. Example: predicted x 10.5, previous 10.3,
                     // corrected 10.0. Then d is 0.5, previous becomes 9.8, and correction gains
                     // 0.5, which makes up for the jump.
                     const glm::vec3 d = state.position - fixed->position;
                     state = *fixed;
                     prev_state.position -= d;
                     // Small corrections are eased out over a few frames;
                     // a big one is a teleport and shown as one.
                     if (glm::length(d) < 2.0f) correction += d;
                   },
                   [&](online::Event::Dropped& d) { leave(std::move(d.text)); },
                   [&](auto&) { session_event(event); },
               },
               event.value);
  }
}

void Game::session_event(const online::Event& event) {
  // One scene is built per session event and shared by all its handlers, so each combat event in a
  // batch is judged against the same picture.
  const client::Scene scene = fight_scene(now());
  std::visit(Overloaded{
                 [&](const online::Event::Events& e) {
                   for (const combat::Event& one : e.events) fight.event(one, scene);
                 },
                 [&](const online::Event::CastFailed& e) { fight.cast_failed(e.slot, e.reason, scene); },
                 [&](const online::Event::Chat& e) { fight.chat_line(e.from, e.channel, e.text, scene); },
                 [&](const online::Event::Ping& e) { fight.ping(e.from, e.kind, e.at, scene); },
                 [&](const online::Event::Notice& e) { fight.notice(e.text, scene); },
                 [&](const auto&) {},
             },
             event.value);
  // Runs once per session event, after the whole batch of combat events in it has been handed to
  // fight.
  drain_fight();
}

// ---------------------------------------------------------------------------
// [SECTION] Fixed-step records and sends
// ---------------------------------------------------------------------------

void Game::record_input(const player::MoveInput& input) {
  // Offline there is nothing to record. Online, each input rides in six sends: number 2 goes out
  // at steps 2, 4, 6, 8, 10 and 12 and has left the newest twelve by step 14. Five lost packets in
  // a row still leave one copy.
  if (!session) return;
  // Sequence numbers start at 1, so the inputs go out after every second
  // step: thirty times a second, each carrying the newest twelve.
  if (session->prediction.record(input, state) % 2 == 0) session->send_inputs();
}

void Game::flush_session() {
  if (session) session->flush();
}

// ---------------------------------------------------------------------------
// [SECTION] Other players
// ---------------------------------------------------------------------------

void Game::add_remote_players(float dt, double now_s) {
  // Needs a session, which the caller must make sure of. Time is advanced before sampling, so the
  // positions belong to this frame. The method only appends to scene.solids and others; the caller
  // has to empty them between frames or players would pile up.
  session->remotes.advance(dt);
  for (const net::RemotePlayer& p : session->remotes.sample()) {
    const auto down = fight.down_at.find(p.id);
    append_player_model(scene.solids, p.feet, p.yaw, player_tint(p.id),
                        tip_angle(down == fight.down_at.end() ? std::nullopt : std::optional<double>(down->second),
                                  now_s));
    Other o;
    o.target = p.target;
    o.id = p.id;
    o.feet = p.feet;
    o.yaw = p.yaw;
    o.hp = p.hp;
    // The roster may have no entry for a sampled player. The model is drawn and the record kept
    // all the same, with name, team and class at their defaults.
    if (const online::Member* m = session->member(p.id)) {
      o.name = m->name;
      o.team = m->team;
      // A class id the catalog does not know falls back to index 0.
      o.class_index = fight.bar.catalog.class_index(m->class_id).value_or(0);
    }
    others.push_back(std::move(o));
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Windows
// ---------------------------------------------------------------------------

void Game::ui() {
  // The form also stays up while a session is waiting for its welcome; the joining flag tells it
  // which of the two cases it is in.
  if (!offline && !welcomed()) {
    join_ui.joining = session.has_value();
    join_ui.first_frames = frames < 2;
    if (join_window(join, join_ui)) start_join();
  }
  if (debug) debug_ui();
}

void Game::debug_ui() {
  const auto& ft = frame_times.values();
  // The samples are copied once, so the view, the statistics and the graph below all work from the
  // same frame times.
  const std::vector<float> frames_ms(ft.begin(), ft.end());
  const std::vector<float> late_ms(late_times.values().begin(), late_times.values().end());
  const std::vector<float> work_ms(work_times.values().begin(), work_times.values().end());
  DebugView v;
  v.frame_times = frames_ms;
  v.late_times = late_ms;
  v.work_times = work_ms;
  v.position = state.position;
  v.velocity = state.velocity;
  v.grounded = state.grounded;
  v.swimming = state.swimming;
  v.depth = state.depth;
  v.facing = facing;
  v.look_status = look.status;
  v.gpu_timer = renderer->has_gpu_timer();
  v.water_pass_ms = renderer->water_ms();
  // Asks plan_frame with the window's present state, so the figure follows focus, minimising and
  // the graphics settings. Without a rate it shows 0.
  v.cap = plan_frame(shot.has_value(), minimised || occluded, focused, graphics.value.fps_foreground,
                     graphics.value.fps_background)
              .rate.value_or(0);
  v.focused = focused;
  v.present_mode = present_mode_name(renderer->present_mode());
  v.vsync = graphics.value.vsync;
  v.movement_status = movement.status;
  v.water_status = water.status;
  v.graphics_status = graphics.status;
  v.offline = offline;
  v.joining = session && !session->welcomed();
  // The link part is filled only after the welcome. Before that the view carries just the joining
  // flag.
  if (welcomed()) {
    LinkView l;
    l.name = session->name;
    l.playing = session->roster.size();
    l.round_trip = session->connection().round_trip();
    l.loss = session->connection().packet_loss();
    l.corrections = session->prediction.corrections();
    if (fight.charge_note) {
      // Turns the note's time stamp into an age: noted at 12.0 and drawn at 13.5 gives 1.5
      // seconds.
      l.charge_note = std::pair{static_cast<float>(now()) - fight.charge_note->time, fight.charge_note->text};
    }
    l.slots = fight.bar.slot_count();
    for (size_t slot = 0; slot < l.slots; ++slot) l.abilities.push_back(fight.bar.def(slot).name);
    l.combat_status = combat.status;
    if (sfx) {
      l.muted = sfx->silenced;
      l.audio_status = sfx->audio.note();
    }
    v.link = std::move(l);
  }
  const auto lines = debug_lines(v);
  const FrameStats stats = frame_stats(frames_ms);

  // The position applies only the first time the window appears, so it can be dragged. As its
  // settings are not saved, each run starts at this corner again.
  ImGui::SetNextWindowPos(ImVec2(12.0f, 12.0f), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Debug (F1)", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    for (const DebugLine& line : lines) {
      switch (line.kind) {
        case DebugLine::Kind::Text: ImGui::TextUnformatted(line.text.c_str()); break;
        case DebugLine::Kind::Separator: ImGui::Separator(); break;
        case DebugLine::Kind::Graph: {
          // The corner is read before Dummy, which moves the cursor on. Dummy reserves the space
          // in the layout, because drawing through the draw list takes up none.
          const ImVec2 at = ImGui::GetCursorScreenPos();
          const ImVec2 size(graph_width, graph_height);
          ImGui::Dummy(size);
          ImDrawList* draw = ImGui::GetWindowDrawList();
          draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32(0, 0, 0, 120), 2.0f);
          const float stroke = std::max(size.x / graph_width, 1.0f);
          // The bars come in coordinates relative to the graph, so the corner is added to each.
          // The middle line is drawn after them and lies on top.
          for (const GraphBar& b : graph_bars(frames_ms, stats.avg, size.x, size.y)) {
            draw->AddLine(ImVec2(at.x + b.x, at.y + b.bottom), ImVec2(at.x + b.x, at.y + b.top),
                          b.red ? IM_COL32(230, 80, 60, 255) : IM_COL32(90, 200, 120, 255), stroke);
          }
          draw->AddLine(ImVec2(at.x, at.y + size.y * 0.5f), ImVec2(at.x + size.x, at.y + size.y * 0.5f),
                        IM_COL32(80, 80, 80, 80), 1.0f);
          break;
        }
      }
    }
  }
  // ImGui requires End after every Begin, even when Begin returns false for a collapsed window, so
  // this stands outside the condition.
  ImGui::End();
}

}  // namespace client
