// The first phase of a step: connection events, then every client's messages.

#include <cmath>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "net/protocol.hpp"
#include "server/log_text.hpp"
#include "server/server.hpp"

namespace server {

namespace {

// The edges count for x and z but not for y: x = 200 passes, y = 500 does not.
bool ping_in_bounds(const glm::vec3& at) {
  return std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) && at.x >= -200.0f &&
         at.x <= 200.0f && at.z >= -200.0f && at.z <= 200.0f && at.y > -500.0f && at.y < 500.0f;
}

bool input_is_finite(const player::MoveInput& in) {
  if (!std::isfinite(in.yaw) || !std::isfinite(in.pitch)) return false;
  if (in.rush) {
    const auto& r = *in.rush;
    return std::isfinite(r.target.x) && std::isfinite(r.target.y) && std::isfinite(r.target.z) &&
           std::isfinite(r.speed) && std::isfinite(r.stop_distance);
  }
  return true;
}

}  // namespace

void Server::handle_connection_events() {
  while (auto event = listener_.next_event()) {
    if (event->kind == net::ConnectionEvent::Kind::Connected) {
      on_connected(event->client);
    } else {
      on_disconnected(event->client, event->reason.text());
    }
  }
  drop_idle_connections();
}

// Starts the time limit for joining. A refusal leaves this entry alone, so retries do not extend
// the deadline; accept removes it.
void Server::on_connected(uint64_t id) { pending_[id] = combat_now(); }

void Server::drop_idle_connections() {
  const float now = combat_now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second >= idle_connection_seconds) {
      listener_.disconnect(it->first);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

// Everything before the table lookup also runs for a client that never joined; the log line and
// roster are for players only. Other players' targets are cleared so that none keeps the id of
// someone gone.
void Server::on_disconnected(uint64_t id, const std::string& reason) {
  hellos_.erase(id);
  pending_.erase(id);
  for (auto& [other, p] : players_) {
    if (p.target == id) p.target.reset();
  }
  combat_.leave(id);
  const auto it = players_.find(id);
  if (it == players_.end()) return;
  // Copied because erasing the entry destroys the name it holds, which the log line still needs.
  const std::string name = it->second.name;
  players_.erase(it);
  line(fmt::format("{} left ({})", name, reason));
  send_roster();
}

void Server::handle_messages() {
  for (const uint64_t id : listener_.clients()) {
    for (const net::ClientMsg& msg : listener_.receive(id)) {
      std::visit(Overloaded{
                     [&](const net::ClientMsg::Hello& m) { on_hello(id, m); },
                     [&](const net::ClientMsg::AutoAttack& m) {
                       combat_.set_attacking(id, m.on, events_);
                     },
                     [&](const auto& m) {
                       // Overload resolution sends here each kind without its own handler above.
                       // The chain below has no final else, so a new kind compiles and is ignored
                       // until a branch is added.
                       const auto it = players_.find(id);
                       if (it == players_.end()) return;  // not a player yet
                       using M = std::decay_t<decltype(m)>;
                       if constexpr (std::is_same_v<M, net::ClientMsg::Inputs>) {
                         on_inputs(it->second, m);
                       } else if constexpr (std::is_same_v<M, net::ClientMsg::Target>) {
                         on_target(id, it->second, m);
                       } else if constexpr (std::is_same_v<M, net::ClientMsg::Cast>) {
                         on_cast(id, it->second, m);
                       } else if constexpr (std::is_same_v<M, net::ClientMsg::Chat>) {
                         on_chat(id, it->second, m);
                       } else if constexpr (std::is_same_v<M, net::ClientMsg::Ping>) {
                         on_ping(id, it->second, m);
                       }
                     },
                 },
                 msg.value);
    }
  }
}

void Server::on_hello(uint64_t id, const net::ClientMsg::Hello& hello) {
  // The count starts at zero for a new id and rises before any check, so refused and repeated
  // hellos use it up too.
  uint32_t& count = hellos_[id];
  ++count;
  if (count > max_hellos) {
    listener_.disconnect(id);
    return;
  }
  if (hello.version != net::game_version) {
    refuse(id, hello.name,
           fmt::format("This server runs game version {}, yours is {}. Update both to the same "
                       "version.",
                       net::game_version, hello.version));
    return;
  }
  // A repeated hello from a player gets no answer and changes neither name nor team.
  if (players_.contains(id)) return;
  auto name = net::validate_name(hello.name);
  if (!name) {
    refuse(id, hello.name, name.error());
    return;
  }
  // Keys ignore case, so "Anna" and "ANNA" both become "anna" and the second is refused.
  const std::string key = net::name_key(*name);
  for (const auto& [other, p] : players_) {
    if (net::name_key(p.name) == key) {
      refuse(id, hello.name, fmt::format("\"{}\" is already playing. Pick another name.", *name));
      return;
    }
  }
  if (players_.size() >= max_players_) {
    refuse(id, hello.name, fmt::format("The server is full ({} players).", max_players_));
    return;
  }
  accept(id, *name);
}

// Leaves the connection open, so the client can send another hello until max_hellos is passed. The
// client receives the reason unescaped; only the log copy is escaped.
void Server::refuse(uint64_t id, const std::string& name, const std::string& reason) {
  // The name refusal quotes the offending character, which may be a control.
  line(fmt::format("refused \"{}\": {}", log_safe(name), log_safe(reason, 200)));
  listener_.send(id, net::ServerMsg{net::ServerMsg::Refused{reason}});
}

void Server::accept(uint64_t id, const std::string& name) {
  // The spot and the team are chosen before the newcomer enters the table, so both look only at
  // the others.
  const auto [x, z] = spawn_spot(players_);
  size_t blue = 0;
  for (const auto& [other, p] : players_) blue += p.team == net::Team::Blue;
  // Orange is picked only when Blue holds more than half: 2 of 3 gives 4 > 3, so Orange; 1 of 2
  // gives 2 > 2, which is false, so Blue, as in an empty match.
  const net::Team team(2 * blue > players_.size() ? net::Team::Orange : net::Team::Blue);

  Player p;
  p.name = name;
  p.state = player::PlayerState::fresh(glm::vec3(x, spawn_height, z), 0.0f);
  p.team = team.value;
  // Copied before p is moved into the table, as the welcome message sends it.
  const player::PlayerState state = p.state;
  players_.emplace(id, std::move(p));
  pending_.erase(id);
  // Class index 0 must match the classes.front() id sent in the welcome.
  combat_.join(id, 0, team.value);

  line(fmt::format("{} joined ({} playing)", name, players_.size()));
  const std::string class_id =
      combat_.catalog.classes.empty() ? std::string() : combat_.catalog.classes.front().id;
  listener_.send(
      id, net::ServerMsg{net::ServerMsg::Welcome{id, name, team, class_id, state, movement_, water_,
                                                 combat_text_}});
  send_roster();
}

void Server::on_inputs(Player& p, const net::ClientMsg::Inputs& msg) {
  uint32_t seq = msg.first_seq;
  for (const player::MoveInput& input : msg.inputs) {
    const uint32_t q = seq++;
    // Batches may overlap: with first_seq 5, three inputs and last_received 6, inputs 5 and 6 are
    // skipped and 7 is queued.
    if (q <= p.last_received) continue;
    // A peer's numbers never make a state non-finite: such an input is dropped.
    if (!input_is_finite(input)) continue;
    p.last_received = q;
    p.moving = player::asks_for_movement(input);
    p.inputs.emplace_back(q, input);
  }
  while (p.inputs.size() > max_queued_inputs) p.inputs.pop_front();
}

void Server::on_target(uint64_t id, Player& p, const net::ClientMsg::Target& msg) {
  if (!msg.target) {
    p.target.reset();
    return;
  }
  // A player's own id or an unknown one is ignored and the earlier target stays; an empty message
  // clears it.
  if (*msg.target == id || !players_.contains(*msg.target)) return;
  p.target = msg.target;
}

void Server::on_cast(uint64_t id, Player& p, const net::ClientMsg::Cast& msg) {
  const Positions view(players_);
  const auto result = combat_.cast(id, msg.slot, msg.target, combat_now(), p.moving, view, events_);
  if (result) {
    if (result->charge) {
      line(fmt::format("charge by {}: started · {}", p.name, sight(id, msg.target, msg.sight)));
      // Keeps the charge from starting at an input already applied: seq 10 with last_applied 12
      // gives 13.
      p.rush_from = std::max(msg.seq, p.last_applied + 1);
    }
    return;
  }
  const combat::Refusal refusal = result.error();
  // Only a refused charge is logged, while the client hears of every refusal.
  if (const auto* unit = combat_.find(id)) {
    const auto* ability = combat_.catalog.slot(unit->class_index, msg.slot);
    if (ability != nullptr && ability->is_charge()) {
      line(fmt::format("charge by {}: refused, {} · {}", p.name, refusal.text(),
                       sight(id, msg.target, msg.sight)));
    }
  }
  listener_.send(id, net::ServerMsg{net::ServerMsg::CastFailed{msg.slot, refusal}});
}

void Server::on_chat(uint64_t id, Player& p, const net::ClientMsg::Chat& msg) {
  const auto text = net::clean_chat(msg.text);
  if (!text) return;
  // Comes after the empty check, so blank lines use up none of the allowance.
  if (!p.chat_limit.allow(combat_now())) {
    listener_.send(
        id, net::ServerMsg{net::ServerMsg::Notice{"You're sending messages too fast."}});
    return;
  }
  line(fmt::format("chat {} {}: {}", msg.channel.name(), p.name, log_safe(*text, 200)));
  const net::ServerMsg out{net::ServerMsg::Chat{id, msg.channel, *text}};
  for (const auto& [other, q] : players_) {
    // The sender is in the table too and so gets the message back whatever the channel.
    if (msg.channel == net::Channel::All || q.team == p.team) listener_.send(other, out);
  }
}

void Server::on_ping(uint64_t id, Player& p, const net::ClientMsg::Ping& msg) {
  // Checked before the limiter, so an out-of-range ping costs no allowance. Both refusals are
  // silent, unlike chat's.
  if (!ping_in_bounds(msg.at)) return;
  if (!p.ping_limit.allow(combat_now())) return;
  line(fmt::format("ping {} by {} at {:.1f}, {:.1f}, {:.1f}", msg.kind.name(), p.name, msg.at.x,
                   msg.at.y, msg.at.z));
  const net::ServerMsg out{net::ServerMsg::Ping{id, msg.kind, msg.at}};
  for (const auto& [other, q] : players_) {
    if (q.team == p.team) listener_.send(other, out);
  }
}

}  // namespace server
