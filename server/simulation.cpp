// One step of the match: network in, reload poll, movement, combat, events,
// respawns, snapshots, network out.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "game/player.hpp"
#include "server/server.hpp"

namespace server {

namespace {

// Movement and combat advance by this fixed step whatever `dt` is; `dt` drives only the listener
// and the reload timer.
constexpr float step_seconds = 1.0f / 60.0f;

}  // namespace

void Server::step(std::chrono::nanoseconds dt) {
  listener_.update(dt);
  handle_connection_events();
  handle_messages();
  reload_cycle(dt);

  // Read before `steps_` is incremented below, so moves and combat in one step share one clock
  // value.
  const float now = combat_now();
  // A flat list rather than a map: built and searched every step, and
  // `players_` already hands the ids over in order.
  FeetById feet;
  feet.reserve(players_.size());
  for (const auto& [id, p] : players_) feet.emplace_back(id, p.feet());
  for (auto& [id, p] : players_) move_player(id, p, now, feet);

  // The view is built after the moves, so combat sees the new positions, while charges were aimed
  // with the `feet` recorded before anyone moved.
  combat_.update(now, step_seconds, Positions(players_), events_);
  event_pass();

  if (!events_.empty()) {
    // Encoded once: every player gets the same bytes, every step.
    const net::Outgoing msg = net::outgoing(net::ServerMsg{net::ServerMsg::Events{std::move(events_)}});
    // The list was moved from, which leaves its contents unspecified; clearing makes it surely
    // empty for the next step.
    events_.clear();
    for (const auto& [id, p] : players_) listener_.send_encoded(id, msg);
  }

  const uint64_t counted = steps_++;
  // `counted` is the value before the increment: 0 in the first step sends nothing, 1 in the
  // second sends the first batch, then every other step.
  if (counted % 2 == 1) send_snapshots();
  listener_.flush();
}

void Server::reload_cycle(std::chrono::nanoseconds dt) {
  reload_timer_ += static_cast<float>(static_cast<double>(dt.count()) / 1e9);
  if (!(reload_timer_ >= 0.5f)) return;
  reload_timer_ = 0.0f;
  if (!reload_settings()) return;
  line("settings changed: sent to everyone");
  const net::ServerMsg msg{net::ServerMsg::Settings{movement_, water_, combat_text_}};
  for (const auto& [id, p] : players_) listener_.send(id, msg);
}

void Server::move_player(uint64_t id, Player& p, float now, const FeetById& feet) {
  // Two inputs a step drain a backlog: 7 waiting become 5, while 4 waiting become 3.
  const int n = p.inputs.size() >= 5 ? 2 : 1;
  p.moved = false;
  const auto lookup = [&feet](uint64_t unit) -> std::optional<glm::vec3> {
    // The binary search needs `feet` sorted by id, which holds because step() fills it by walking
    // the `players_` map.
    const auto it = std::lower_bound(feet.begin(), feet.end(), unit,
                                     [](const auto& entry, uint64_t id) { return entry.first < id; });
    if (it == feet.end() || it->first != unit) return std::nullopt;
    return it->second;
  };
  for (int i = 0; i < n && !p.inputs.empty(); ++i) {
    auto [q, input] = p.inputs.front();
    p.inputs.pop_front();
    input.rush.reset();  // the server never follows a rush a client sent
    // Inputs numbered below `rush_from` move normally even if the charge has already begun.
    if (q >= p.rush_from) input.rush = combat_.charge_input(id, now, lookup, events_);
    combat_.restrain(id, now, input);
    if (player::asks_for_movement(input)) p.moved = true;
    const glm::vec3 old_pos = p.state.position;
    p.state = player::step(p.state, input, movement_, water_, world_, step_seconds);
    if (input.rush) {
      if (const auto verdict = player::judge_rush(*input.rush, old_pos, p.state, step_seconds)) {
        combat_.end_charge(id, *verdict, events_);
      }
    }
    p.last_applied = q;
  }
}

void Server::event_pass() {
  std::vector<uint64_t> risen;
  for (const combat::Event& e : events_) {
    if (const auto* end = std::get_if<combat::Event::ChargeEnd>(&e.value)) {
      line(fmt::format("charge by {}: {}", name_of(end->unit), end->reason.text()));
    } else if (const auto* down = std::get_if<combat::Event::Down>(&e.value)) {
      line(fmt::format("{} died", name_of(down->unit)));
    } else if (const auto* up = std::get_if<combat::Event::Up>(&e.value)) {
      risen.push_back(up->unit);
    }
  }
  // Respawns wait until the event loop is done and are placed one by one. Each spawn_spot call
  // sees the earlier ones already moved, so two units rising in one step are kept apart while free
  // spots last.
  for (const uint64_t id : risen) {
    const auto [x, z] = spawn_spot(players_);
    const auto it = players_.find(id);
    if (it == players_.end()) continue;
    it->second.state = player::PlayerState::fresh(glm::vec3(x, spawn_height, z),
                                                  it->second.state.yaw);
  }
}

void Server::send_snapshots() {
  ++snapshot_tick_;
  std::vector<net::RemotePlayer> everyone;
  everyone.reserve(players_.size());
  for (const auto& [id, p] : players_) {
    everyone.push_back(
        net::RemotePlayer{id, p.feet(), p.state.yaw, p.state.swimming, p.target, health_byte(combat_, id)});
  }
  const net::SnapshotBatch batch(everyone);
  size_t index = 0;
  for (const auto& [id, p] : players_) {
    // `index` must follow the order in which `everyone` was filled; both loops walk `players_`,
    // and nothing changes the map between them.
    listener_.send_encoded(id, batch.message_for(index++, snapshot_tick_, p.last_applied, p.state,
                                                health_byte(combat_, id)));
  }
}

}  // namespace server
