#pragma once
// The two closed message sets of the protocol and the small records inside
// them. Both programs encode what they send from these values and decode what
// they receive into them; the bytes are the contract, so every record lists
// its fields in wire order in one place, its `tie`.
//
//   [enumerations]  Team, Channel, PingKind and their text forms
//   [records]       RemotePlayer, Snapshot, RosterEntry, health_byte
//   [client]        ClientMsg: Hello, Inputs, Target, Cast, AutoAttack, Chat, Ping
//   [server]        ServerMsg: Welcome, Refused, Settings, Roster, Events,
//                   CastFailed, Chat, Ping, Notice, Snapshot
//
// Decoding is an error value, never a crash, and sizes nothing from the input
// beyond what the received bytes hold. Encoding cannot fail for a sound value;
// a text that is not UTF-8 (which no receiver would accept) stops the program
// with the fatal error "messages always encode".

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/wire.hpp"
#include "base/wire_enum.hpp"
#include "game/combat_event.hpp"
#include "game/movement.hpp"
#include "game/player_state.hpp"
#include "net/protocol.hpp"

namespace net {

// [enumerations] -------------------------------------------------------------
// Small wrappers around a plain enumeration, so that `Team::Blue` reads as the
// value and each travels as its variant number, one byte.

// A player's side; `combat::Combatant.team` holds the same 0 or 1.
struct Team {
  enum Side : uint8_t { Blue, Orange };
  static constexpr uint32_t count = wire::enumerator_count<Side>;

  Side value = Blue;

  constexpr Team() = default;
  constexpr Team(Side v) : value(v) {}  // NOLINT: a side is a team

  void encode(wire::Writer& w) const;
  static Team decode(wire::Reader& r);

  friend constexpr bool operator==(Team, Team) = default;
};

// The chat channel of a line: the sender's team, or every player.
struct Channel {
  enum Audience : uint8_t { Team, All };
  static constexpr auto names = wire::enum_names<Audience>("[Team]", "[All]");
  static constexpr uint32_t count = wire::enumerator_count<Audience>;

  Audience value = Team;

  constexpr Channel() = default;
  constexpr Channel(Audience v) : value(v) {}  // NOLINT: an audience is a channel

  // "[Team]" or "[All]", as the chat log and chat view show it.
  std::string_view name() const { return names[value]; }

  void encode(wire::Writer& w) const;
  static Channel decode(wire::Reader& r);

  friend constexpr bool operator==(Channel, Channel) = default;
};

struct PingKind {
  enum Kind : uint8_t { Warning, Info };
  static constexpr auto names = wire::enum_names<Kind>("Warning", "Info");
  static constexpr uint32_t count = wire::enumerator_count<Kind>;

  Kind value = Warning;

  constexpr PingKind() = default;
  constexpr PingKind(Kind v) : value(v) {}  // NOLINT: a kind is a ping kind

  // "Warning" or "Info".
  std::string_view name() const { return names[value]; }

  void encode(wire::Writer& w) const;
  static PingKind decode(wire::Reader& r);

  friend constexpr bool operator==(PingKind, PingKind) = default;
};

// [records] ------------------------------------------------------------------

// Health as the byte that snapshots carry: rounded up after taking 0.001 off,
// clamped to 0..255 (not-a-number gives 0).
uint8_t health_byte(float health);

// Another player as one receiver sees it in a snapshot.
struct RemotePlayer {
  uint64_t id = 0;
  glm::vec3 feet{0.0f};  // capsule centre lowered by 1.125 m
  float yaw = 0.0f;
  bool swimming = false;
  std::optional<uint64_t> target;
  uint8_t hp = 0;  // health_byte

  static auto tie(auto& m) { return std::tie(m.id, m.feet, m.yaw, m.swimming, m.target, m.hp); }
  void encode(wire::Writer& w) const;
  static RemotePlayer decode(wire::Reader& r);
  bool operator==(const RemotePlayer&) const = default;
};

// The world as one player needs it, thirty times a second.
struct Snapshot {
  uint32_t tick = 0;  // counts snapshot batches, unrelated to input numbers
  uint32_t ack = 0;   // sequence number of the last applied movement input
  player::PlayerState state;
  uint8_t hp = 0;                     // health_byte; 0 without a combatant
  std::vector<RemotePlayer> players;  // every other joined player, by id

  static auto tie(auto& m) { return std::tie(m.tick, m.ack, m.state, m.hp, m.players); }
  void encode(wire::Writer& w) const;
  static Snapshot decode(wire::Reader& r);
  bool operator==(const Snapshot&) const = default;
};

// A message encoded once, with whether it must arrive (the link picks the
// channel from that), for handing the same bytes to several receivers.
struct Outgoing {
  std::vector<uint8_t> bytes;
  bool reliable = true;
};

// The ServerMsg::Snapshot bytes of one batch, a message per receiver, with
// every player's record encoded once: a server with n players would otherwise
// encode n × (n − 1) records thirty times a second. `everyone` is in id order;
// the receiver at `index` is left out of its own list.
class SnapshotBatch {
 public:
  explicit SnapshotBatch(std::span<const RemotePlayer> everyone);
  Outgoing message_for(size_t index, uint32_t tick, uint32_t ack, const player::PlayerState& state,
                       uint8_t hp) const;

 private:
  std::vector<uint8_t> records_;
  std::vector<size_t> starts_;  // where each record begins; one past the last at the end
};

struct RosterEntry {
  uint64_t id = 0;
  std::string name;
  Team team;
  std::string class_id;  // empty without a combatant

  static auto tie(auto& m) { return std::tie(m.id, m.name, m.team, m.class_id); }
  void encode(wire::Writer& w) const;
  static RosterEntry decode(wire::Reader& r);
  bool operator==(const RosterEntry&) const = default;
};

// [client] -------------------------------------------------------------------

// The alternatives live at namespace scope so that each is a complete type
// before the variant that holds them is formed (default member initializers of
// nested classes are not yet usable inside their enclosing class).
namespace client_msg {

// Sent once, as soon as the link is up.
struct Hello {
  std::string name;  // as normalised by validate_name
  uint32_t version = 0;
  static auto tie(auto& m) { return std::tie(m.name, m.version); }
  bool operator==(const Hello&) const = default;
};
// The newest movement inputs, oldest first; input i is number first_seq + i.
struct Inputs {
  uint32_t first_seq = 0;
  std::vector<player::MoveInput> inputs;
  static auto tie(auto& m) { return std::tie(m.first_seq, m.inputs); }
  bool operator==(const Inputs&) const = default;
};
struct Target {
  std::optional<uint64_t> target;  // absent clears it
  static auto tie(auto& m) { return std::tie(m.target); }
  bool operator==(const Target&) const = default;
};
struct Cast {
  uint8_t slot = 0;
  std::optional<uint64_t> target;
  uint32_t seq = 0;  // the client's next movement input; a charge's rush starts there
  std::optional<std::array<float, 2>> sight;  // distance (m) and angle off facing (degrees)
  static auto tie(auto& m) { return std::tie(m.slot, m.target, m.seq, m.sight); }
  bool operator==(const Cast&) const = default;
};
struct AutoAttack {
  bool on = false;
  static auto tie(auto& m) { return std::tie(m.on); }
  bool operator==(const AutoAttack&) const = default;
};
struct Chat {
  Channel channel;
  std::string text;
  static auto tie(auto& m) { return std::tie(m.channel, m.text); }
  bool operator==(const Chat&) const = default;
};
struct Ping {
  PingKind kind;
  glm::vec3 at{0.0f};
  static auto tie(auto& m) { return std::tie(m.kind, m.at); }
  bool operator==(const Ping&) const = default;
};

}  // namespace client_msg

struct ClientMsg {
  using Hello = client_msg::Hello;
  using Inputs = client_msg::Inputs;
  using Target = client_msg::Target;
  using Cast = client_msg::Cast;
  using AutoAttack = client_msg::AutoAttack;
  using Chat = client_msg::Chat;
  using Ping = client_msg::Ping;

  // Alternatives in wire order: the index is the variant number.
  using Value = std::variant<Hello, Inputs, Target, Cast, AutoAttack, Chat, Ping>;
  Value value;

  // Inputs travel unreliably, everything else on the reliable ordered channel.
  bool reliable() const;

  void encode(wire::Writer& w) const;
  std::vector<uint8_t> encode() const;
  static ClientMsg decode(wire::Reader& r);
  // One message from the start of `bytes`; bytes after it are ignored.
  static wire::Decoded<ClientMsg> decode(std::span<const uint8_t> bytes);

  bool operator==(const ClientMsg&) const = default;
};

// [server] -------------------------------------------------------------------

namespace server_msg {

// The player is accepted: its id, accepted name, side, class, spawn state,
// and the tuning and combat catalog text in force.
struct Welcome {
  uint64_t id = 0;
  std::string name;
  Team team;
  std::string class_id;
  player::PlayerState state;
  ::movement::MovementSettings movement;
  ::movement::WaterSettings water;
  std::string combat;  // the whole catalog text
  static auto tie(auto& m) {
    return std::tie(m.id, m.name, m.team, m.class_id, m.state, m.movement, m.water, m.combat);
  }
  bool operator==(const Welcome&) const = default;
};
struct Refused {
  std::string reason;
  static auto tie(auto& m) { return std::tie(m.reason); }
  bool operator==(const Refused&) const = default;
};
// A tuning file changed: the values and catalog text now in force.
struct Settings {
  ::movement::MovementSettings movement;
  ::movement::WaterSettings water;
  std::string combat;
  static auto tie(auto& m) { return std::tie(m.movement, m.water, m.combat); }
  bool operator==(const Settings&) const = default;
};
// Every joined player, by id.
struct Roster {
  std::vector<RosterEntry> players;
  static auto tie(auto& m) { return std::tie(m.players); }
  bool operator==(const Roster&) const = default;
};
// One server step's combat events in the order they happened; on the wire
// the variant number is followed directly by the list.
struct Events {
  std::vector<::combat::Event> events;
  static auto tie(auto& m) { return std::tie(m.events); }
  bool operator==(const Events&) const = default;
};
struct CastFailed {
  uint8_t slot = 0;
  ::combat::Refusal reason;
  static auto tie(auto& m) { return std::tie(m.slot, m.reason); }
  bool operator==(const CastFailed&) const = default;
};
struct Chat {
  uint64_t from = 0;
  Channel channel;
  std::string text;
  static auto tie(auto& m) { return std::tie(m.from, m.channel, m.text); }
  bool operator==(const Chat&) const = default;
};
struct Ping {
  uint64_t from = 0;
  PingKind kind;
  glm::vec3 at{0.0f};
  static auto tie(auto& m) { return std::tie(m.from, m.kind, m.at); }
  bool operator==(const Ping&) const = default;
};
// Shown to one player as a system line of the chat.
struct Notice {
  std::string text;
  static auto tie(auto& m) { return std::tie(m.text); }
  bool operator==(const Notice&) const = default;
};

}  // namespace server_msg

struct ServerMsg {
  using Welcome = server_msg::Welcome;
  using Refused = server_msg::Refused;
  using Settings = server_msg::Settings;
  using Roster = server_msg::Roster;
  using Events = server_msg::Events;
  using CastFailed = server_msg::CastFailed;
  using Chat = server_msg::Chat;
  using Ping = server_msg::Ping;
  using Notice = server_msg::Notice;
  // The variant wraps the record directly.
  using Snapshot = net::Snapshot;

  // Alternatives in wire order: the index is the variant number.
  using Value = std::variant<Welcome, Refused, Settings, Roster, Events, CastFailed, Chat, Ping,
                             Notice, Snapshot>;
  Value value;

  // Snapshots travel unreliably, everything else on the reliable ordered channel.
  bool reliable() const;

  void encode(wire::Writer& w) const;
  std::vector<uint8_t> encode() const;
  static ServerMsg decode(wire::Reader& r);
  // One message from the start of `bytes`; bytes after it are ignored.
  static wire::Decoded<ServerMsg> decode(std::span<const uint8_t> bytes);

  bool operator==(const ServerMsg&) const = default;
};

// The message encoded, with its own reliability.
template <class Msg>
Outgoing outgoing(const Msg& message) {
  return {wire::encode(message), message.reliable()};
}

}  // namespace net
