/*
 * Runs one client's join and the game that follows over a single net::Connection. `poll` advances
 * the link and branches on its status: once connected it sends the hello, then passes the received
 * messages to `handle`, which updates the public fields and appends events for the caller. A
 * usable welcome sets `id`; until then snapshots are ignored and the time-out that began at
 * construction can end the join. The send methods wrap their arguments in a client message for the
 * connection, with input and cast numbers taken from `prediction`.
 */
#include "client/online/session.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "net/protocol.hpp"

namespace online {

namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A state from the wire that the movement step and the renderer can take: a
// NaN or infinity would otherwise spread through every later prediction.
bool finite(const player::PlayerState& s) {
  const bool numbers = finite(s.position) && finite(s.velocity) && std::isfinite(s.yaw) &&
                       std::isfinite(s.air_time) && std::isfinite(s.jump_timer) &&
                       std::isfinite(s.depth) && std::isfinite(s.splash);
  // Leaves before the optional is read when there is no climb. If a number has already failed, the
  // answer is false whatever the climb holds.
  if (!numbers || !s.climb) return numbers;
  return finite(s.climb->from) && finite(s.climb->to) && std::isfinite(s.climb->elapsed) &&
         std::isfinite(s.climb->duration);
}

// One bad player rejects the whole snapshot, so `handle` never applies half of it.
bool finite(const net::Snapshot& s) {
  if (!finite(s.state)) return false;
  for (const net::RemotePlayer& p : s.players) {
    if (!finite(p.feet) || !std::isfinite(p.yaw)) return false;
  }
  return true;
}

// Sees only the events passed in. In `poll` that list starts empty, so a Dropped from an earlier
// poll doesn't count.
bool dropped(const std::vector<Event>& events) {
  return std::ranges::any_of(events, [](const Event& e) { return std::holds_alternative<Event::Dropped>(e.value); });
}

}  // namespace

// Inside the initializer `name` is the parameter, which hides the member. `now` is where the join
// time-out starts counting.
Session::Session(net::Connection connection, std::string name, Clock::time_point now)
    : name(std::move(name)), connection_(std::move(connection)), opened_(now) {}

tl::expected<Session, std::string> Session::open(const net::Address& server, std::string name,
                                                 const net::Key& key, Clock::time_point now) {
  auto connection = net::Connection::open(server, key);
  if (!connection) return tl::unexpected(fmt::format("Can't open a network connection: {}", connection.error()));
  return Session(std::move(*connection), std::move(name), now);
}

Session Session::over(net::Connection connection, std::string name, Clock::time_point now) {
  return Session(std::move(connection), std::move(name), now);
}

std::string Session::no_answer() const {
  const net::Address& server = connection_.server();
  return fmt::format("No answer from {}. Is the server running there, and is UDP port {} open in its firewall?",
                     server.to_string(), server.port);
}

std::string Session::unusable() const {
  return fmt::format("The server at {} answered, but its answer could not be used.", connection_.server().to_string());
}

std::vector<Event> Session::poll(net::Duration dt, Clock::time_point now) {
  std::vector<Event> out;
  connection_.update(dt);
  switch (connection_.status()) {
    case net::Status::Connected:
      if (!hello_sent_) {
        // Nothing resets the flag, so a session greets the server once.
        hello_sent_ = true;
        connection_.send(net::ClientMsg{net::ClientMsg::Hello{name, net::game_version}});
      }
      // Messages are handled before the time-out is checked, so a good welcome that arrives in a
      // late poll, say 7 s after opening, still completes the join.
      for (net::ServerMsg& msg : connection_.receive()) handle(std::move(msg), out);
      // A server that answers but never with a welcome this client can use
      // (one with numbers that are not finite is dropped) must not hold the
      // form on "Joining…": the join ends as a silent server's would.
      // A refusal in the same poll keeps its own text.
      if (!welcomed() && now - opened_ > join_timeout && !dropped(out)) {
        out.push_back(Event{Event::Dropped{unusable()}});
      }
      break;
    case net::Status::Connecting:
      // The comparison is strict: at exactly 6 s the join still waits. The session keeps no record
      // of having ended, so a caller that polls on after a Dropped can get another one.
      if (now - opened_ > join_timeout) out.push_back(Event{Event::Dropped{no_answer()}});
      break;
    case net::Status::Disconnected:
      // A link that ends before the welcome is a failed join and gets the same text as a silent
      // server.
      out.push_back(Event{Event::Dropped{welcomed() ? "Lost the connection to the server." : no_answer()}});
      break;
  }
  return out;
}

// The handlers take the message's parts by non-const reference so that strings and lists can be
// moved out; `msg` is spent afterwards.
void Session::handle(net::ServerMsg&& msg, std::vector<Event>& out) {
  std::visit(
      Overloaded{
          [&](net::ServerMsg::Welcome& m) {
            // Returning before any field is set leaves `id` empty, so the join time-out keeps
            // running.
            if (!finite(m.state)) return;
            id = m.id;
            name = std::move(m.name);
            team = m.team;
            out.push_back(Event{Event::Welcome{std::move(m.class_id), std::move(m.combat), m.state,
                                               std::move(m.movement), std::move(m.water)}});
          },
          [&](net::ServerMsg::Refused& m) { out.push_back(Event{Event::Dropped{std::move(m.reason)}}); },
          [&](net::ServerMsg::Settings& m) {
            out.push_back(Event{Event::Settings{std::move(m.movement), std::move(m.water), std::move(m.combat)}});
          },
          [&](net::ServerMsg::Roster& m) {
            // The message is the full list, so clearing first removes players who have left. If an
            // id came twice, the later entry would win.
            roster.clear();
            for (net::RosterEntry& e : m.players) {
              roster[e.id] = Member{std::move(e.name), e.team, std::move(e.class_id)};
            }
          },
          [&](net::ServerMsg::Events& m) { out.push_back(Event{Event::Events{std::move(m.events)}}); },
          [&](net::ServerMsg::CastFailed& m) { out.push_back(Event{Event::CastFailed{m.slot, m.reason}}); },
          [&](net::ServerMsg::Chat& m) {
            out.push_back(Event{Event::Chat{m.from, m.channel, std::move(m.text)}});
          },
          [&](net::ServerMsg::Ping& m) {
            if (finite(m.at)) out.push_back(Event{Event::Ping{m.from, m.kind, m.at}});
          },
          [&](net::ServerMsg::Notice& m) { out.push_back(Event{Event::Notice{std::move(m.text)}}); },
          [&](net::ServerMsg::Snapshot& m) {
            if (!welcomed() || !finite(m)) return;
            // The other players go into `remotes`, while the own state leaves as an event: the
            // caller has the movement settings and the world needed to reconcile it.
            remotes.push(m.tick, std::move(m.players));
            hp = m.hp;
            out.push_back(Event{Event::Snapshot{m.ack, m.state}});
          },
      },
      msg.value);
}

void Session::send_inputs() {
  // `first` is the number of the oldest input in the message and the rest count up from it: with
  // 300 recorded, it is 289 for inputs 289 to 300.
  auto [first, inputs] = prediction.to_send();
  if (inputs.empty()) return;
  connection_.send(net::ClientMsg{net::ClientMsg::Inputs{first, std::move(inputs)}});
}

void Session::send_target(std::optional<uint64_t> target) {
  connection_.send(net::ClientMsg{net::ClientMsg::Target{target}});
}

void Session::send_auto_attack(bool on) {
  connection_.send(net::ClientMsg{net::ClientMsg::AutoAttack{on}});
}

void Session::send_cast(uint8_t slot, std::optional<uint64_t> target, std::optional<std::array<float, 2>> sight) {
  // After input 41 a cast carries 42, so it has to be sent before that step's input is recorded;
  // sent afterwards it would name 43.
  connection_.send(net::ClientMsg{net::ClientMsg::Cast{slot, target, prediction.seq() + 1, sight}});
}

void Session::send_chat(net::Channel channel, std::string text) {
  connection_.send(net::ClientMsg{net::ClientMsg::Chat{channel, std::move(text)}});
}

void Session::send_ping(net::PingKind kind, glm::vec3 at) {
  connection_.send(net::ClientMsg{net::ClientMsg::Ping{kind, at}});
}

void Session::close() { connection_.close(); }

void Session::flush() { connection_.flush(); }

// The pointer leads into `roster` and dangles once the next roster message clears the map, so
// don't keep it across a `poll`.
const Member* Session::member(uint64_t player) const {
  const auto it = roster.find(player);
  return it == roster.end() ? nullptr : &it->second;
}

size_t Session::count_on(net::Team side) const {
  size_t n = 0;
  for (const auto& [player_id, m] : roster) n += m.team == side ? 1 : 0;
  return n;
}

}  // namespace online
