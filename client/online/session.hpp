#pragma once
// The client's side of one game on a server: the connection, the hello, the
// roster, the own input history and the other players' snapshots, and one
// send operation per client message. Everything the server says comes out of
// `poll` as an online::Event for the game to apply; every failure, from a
// refusal to a silent server, is an Event::Dropped with the text to show.
//
// Time comes in as arguments: `poll` takes the frame's elapsed time for the
// link and the monotonic now for the join's time-out.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "client/online/prediction.hpp"
#include "game/combat_event.hpp"
#include "game/movement.hpp"
#include "game/player_state.hpp"
#include "net/connection.hpp"
#include "net/messages.hpp"

namespace online {

// A join that has not connected, was cut off before its welcome, or got no
// welcome it could use after this long is given up.
inline constexpr std::chrono::seconds join_timeout{6};

namespace event {

struct Welcome {
  std::string class_id;
  std::string catalog;  // the whole text of the server's catalog
  player::PlayerState state;
  movement::MovementSettings movement;
  movement::WaterSettings water;
  bool operator==(const Welcome&) const = default;
};
struct Settings {
  movement::MovementSettings movement;
  movement::WaterSettings water;
  std::string catalog;
  bool operator==(const Settings&) const = default;
};
// The server's own state after input `ack`.
struct Snapshot {
  uint32_t ack = 0;
  player::PlayerState state;
  bool operator==(const Snapshot&) const = default;
};
struct Events {
  std::vector<combat::Event> events;
  bool operator==(const Events&) const = default;
};
struct CastFailed {
  uint8_t slot = 0;
  combat::Refusal reason;
  bool operator==(const CastFailed&) const = default;
};
struct Chat {
  uint64_t from = 0;
  net::Channel channel;
  std::string text;
  bool operator==(const Chat&) const = default;
};
struct Ping {
  uint64_t from = 0;
  net::PingKind kind;
  glm::vec3 at{0.0f};
  bool operator==(const Ping&) const = default;
};
struct Notice {
  std::string text;
  bool operator==(const Notice&) const = default;
};
// The session is over; the text says why, for the join form.
struct Dropped {
  std::string text;
  bool operator==(const Dropped&) const = default;
};

}  // namespace event

struct Event {
  using Welcome = event::Welcome;
  using Settings = event::Settings;
  using Snapshot = event::Snapshot;
  using Events = event::Events;
  using CastFailed = event::CastFailed;
  using Chat = event::Chat;
  using Ping = event::Ping;
  using Notice = event::Notice;
  using Dropped = event::Dropped;

  using Value = std::variant<Welcome, Settings, Snapshot, Events, CastFailed, Chat, Ping, Notice, Dropped>;
  Value value;

  bool operator==(const Event&) const = default;
};

// A player as the server last listed them.
struct Member {
  std::string name;
  net::Team team;
  std::string class_id;
  bool operator==(const Member&) const = default;
};

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens a connection to `server` with the connect key and starts joining
  // as `name`. The error is the text for the join form.
  static tl::expected<Session, std::string> open(const net::Address& server, std::string name,
                                                 const net::Key& key, Clock::time_point now);
  // A session over a connection already opened (tests open theirs over a
  // simulated link).
  static Session over(net::Connection connection, std::string name, Clock::time_point now);

  // Advances the link by `dt`, sends the hello once connected, and turns
  // what arrived into events, in arrival order.
  std::vector<Event> poll(net::Duration dt, Clock::time_point now);

  // The newest recorded inputs as ClientMsg::Inputs (unreliable); nothing
  // while none is recorded.
  void send_inputs();
  void send_target(std::optional<uint64_t> target);
  void send_auto_attack(bool on);
  // Carries the number the next recorded input will get: a charge's rush
  // starts at that input on the server.
  void send_cast(uint8_t slot, std::optional<uint64_t> target, std::optional<std::array<float, 2>> sight);
  void send_chat(net::Channel channel, std::string text);
  void send_ping(net::PingKind kind, glm::vec3 at);
  // Disconnects at once, so the server sees the leave now, not at its time-out.
  void close();
  void flush();

  // Welcomed: the server accepted the player (id is set).
  bool welcomed() const { return id.has_value(); }
  const Member* member(uint64_t player) const;
  // Players listed on `side`, the own player included.
  size_t count_on(net::Team side) const;
  const net::Connection& connection() const { return connection_; }

  std::optional<uint64_t> id;
  std::string name;  // as typed until the welcome, then as the server accepted it
  Prediction prediction;
  Remotes remotes;
  std::map<uint64_t, Member> roster;
  net::Team team;
  uint8_t hp = 100;

 private:
  Session(net::Connection connection, std::string name, Clock::time_point now);
  void handle(net::ServerMsg&& msg, std::vector<Event>& out);
  std::string no_answer() const;
  std::string unusable() const;

  net::Connection connection_;
  Clock::time_point opened_;
  bool hello_sent_ = false;
};

}  // namespace online
