#pragma once
// What the combat rules report: `Event` (one thing that happened), `Source`
// (what caused damage or healing) and `Refusal` (why a cast was refused, with
// the message the player sees). Events travel to every player in one list per
// server step; a refusal goes back to the caster alone.
//
// Sections:
//   [refusal]  Refusal and its messages
//   [source]   Source
//   [event]    Event and its ten variants
//   [text]     text forms for traces and logs

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/wire.hpp"
#include "base/wire_enum.hpp"
#include "game/catalog.hpp"
#include "game/player_state.hpp"

namespace combat {

// ---------------------------------------------------------------------------
// [refusal]
// ---------------------------------------------------------------------------

// Why a cast was refused. Written `Refusal::NotReady`; travels as its index.
struct Refusal {
  enum Reason : uint8_t {
    NotReady,
    NoTarget,
    InvalidTarget,
    OutOfRange,
    CantAct,
    WhileMoving,
    Downed,
    NotInFront,
    FullHealth,
    TooClose,
  };
  static constexpr auto names =
      wire::enum_names<Reason>("NotReady", "NoTarget", "InvalidTarget", "OutOfRange", "CantAct",
                               "WhileMoving", "Downed", "NotInFront", "FullHealth", "TooClose");
  static constexpr auto messages = wire::enum_names<Reason>(
      "Not ready yet", "No target", "Invalid target", "Out of range", "You can't act right now",
      "Can't do that while moving", "You're down", "Target not in front",
      "Already at full health", "Too close");
  static constexpr uint32_t count = wire::enumerator_count<Reason>;

  Reason reason = NotReady;

  constexpr Refusal() = default;
  constexpr Refusal(Reason r) : reason(r) {}  // NOLINT: a reason is a refusal

  // The fixed message shown to the player, the same in both programs.
  std::string_view text() const { return messages[reason]; }
  // The variant name ("NotReady"), for traces.
  std::string_view name() const { return names[reason]; }

  void encode(wire::Writer& w) const;
  static Refusal decode(wire::Reader& r);

  friend constexpr bool operator==(Refusal, Refusal) = default;
};

// ---------------------------------------------------------------------------
// [source]
// ---------------------------------------------------------------------------

// What caused a damage or a heal: the ability in a slot of the acting unit (an
// instant effect or a channel tick), or an auto-attack swing.
struct Source {
  enum Kind : uint8_t { Ability, AutoAttack };

  Kind kind = Ability;
  uint8_t slot = 0;  // only for Ability; 0 otherwise

  static constexpr Source ability(uint8_t slot) { return Source{Ability, slot}; }
  static constexpr Source auto_attack() { return Source{AutoAttack, 0}; }

  void encode(wire::Writer& w) const;
  static Source decode(wire::Reader& r);

  friend constexpr bool operator==(const Source&, const Source&) = default;
};

// ---------------------------------------------------------------------------
// [event]
// ---------------------------------------------------------------------------

// The ten kinds of combat event, in wire order; `Event` holds one of them and
// names them `Event::Used`, `Event::Damage` and so on. Each is written by its
// field list: `tie` gives the fields in wire order for the encoder and the
// decoder, `fields` their names in the same order for the text form, and
// `name` the variant name.
namespace event {

// `by` used the ability in `slot`; `target` when the ability uses one.
struct Used {
  uint64_t by = 0;
  uint8_t slot = 0;
  std::optional<uint64_t> target;
  static constexpr std::string_view name = "Used";
  static constexpr std::array<std::string_view, 3> fields{"by", "slot", "target"};
  static auto tie(auto& m) { return std::tie(m.by, m.slot, m.target); }
  bool operator==(const Used&) const = default;
};
// `target` lost `amount` health to `by` (what it actually lost; may be 0).
struct Damage {
  uint64_t by = 0;
  uint64_t target = 0;
  float amount = 0.0f;
  Source source;
  static constexpr std::string_view name = "Damage";
  static constexpr std::array<std::string_view, 4> fields{"by", "target", "amount", "source"};
  static auto tie(auto& m) { return std::tie(m.by, m.target, m.amount, m.source); }
  bool operator==(const Damage&) const = default;
};
// `target` gained `amount` health (above 0) from `by`.
struct Heal {
  uint64_t by = 0;
  uint64_t target = 0;
  float amount = 0.0f;
  Source source;
  static constexpr std::string_view name = "Heal";
  static constexpr std::array<std::string_view, 4> fields{"by", "target", "amount", "source"};
  static auto tie(auto& m) { return std::tie(m.by, m.target, m.amount, m.source); }
  bool operator==(const Heal&) const = default;
};
// An aura of `kind` lasting `seconds` began on `target`, applied by `by`.
struct AuraOn {
  uint64_t target = 0;
  AuraKind kind = AuraKind::Stun;
  float seconds = 0.0f;
  uint64_t by = 0;
  static constexpr std::string_view name = "AuraOn";
  static constexpr std::array<std::string_view, 4> fields{"target", "kind", "seconds", "by"};
  static auto tie(auto& m) { return std::tie(m.target, m.kind, m.seconds, m.by); }
  bool operator==(const AuraOn&) const = default;
};
// An aura ran out.
struct AuraOff {
  uint64_t target = 0;
  AuraKind kind = AuraKind::Stun;
  static constexpr std::string_view name = "AuraOff";
  static constexpr std::array<std::string_view, 2> fields{"target", "kind"};
  static auto tie(auto& m) { return std::tie(m.target, m.kind); }
  bool operator==(const AuraOff&) const = default;
};
// `unit`'s channel of `slot` ended; cut short when `interrupted`.
struct ChannelEnd {
  uint64_t unit = 0;
  uint8_t slot = 0;
  bool interrupted = false;
  static constexpr std::string_view name = "ChannelEnd";
  static constexpr std::array<std::string_view, 3> fields{"unit", "slot", "interrupted"};
  static auto tie(auto& m) { return std::tie(m.unit, m.slot, m.interrupted); }
  bool operator==(const ChannelEnd&) const = default;
};
// `unit`'s charge ended.
struct ChargeEnd {
  uint64_t unit = 0;
  player::ChargeEnd reason = player::ChargeEnd::Arrived;
  static constexpr std::string_view name = "ChargeEnd";
  static constexpr std::array<std::string_view, 2> fields{"unit", "reason"};
  static auto tie(auto& m) { return std::tie(m.unit, m.reason); }
  bool operator==(const ChargeEnd&) const = default;
};
// `unit` went down.
struct Down {
  uint64_t unit = 0;
  static constexpr std::string_view name = "Down";
  static constexpr std::array<std::string_view, 1> fields{"unit"};
  static auto tie(auto& m) { return std::tie(m.unit); }
  bool operator==(const Down&) const = default;
};
// `unit` respawned.
struct Up {
  uint64_t unit = 0;
  static constexpr std::string_view name = "Up";
  static constexpr std::array<std::string_view, 1> fields{"unit"};
  static auto tie(auto& m) { return std::tie(m.unit); }
  bool operator==(const Up&) const = default;
};
// `unit`'s auto attack was switched on or off.
struct AutoAttack {
  uint64_t unit = 0;
  bool on = false;
  static constexpr std::string_view name = "AutoAttack";
  static constexpr std::array<std::string_view, 2> fields{"unit", "on"};
  static auto tie(auto& m) { return std::tie(m.unit, m.on); }
  bool operator==(const AutoAttack&) const = default;
};

}  // namespace event

// One thing that happened in combat. The variants are in wire order: the index
// of `value` is the variant number on the wire.
struct Event {
  using Used = event::Used;
  using Damage = event::Damage;
  using Heal = event::Heal;
  using AuraOn = event::AuraOn;
  using AuraOff = event::AuraOff;
  using ChannelEnd = event::ChannelEnd;
  using ChargeEnd = event::ChargeEnd;
  using Down = event::Down;
  using Up = event::Up;
  using AutoAttack = event::AutoAttack;

  using Value =
      std::variant<Used, Damage, Heal, AuraOn, AuraOff, ChannelEnd, ChargeEnd, Down, Up, AutoAttack>;
  static constexpr uint32_t count = std::variant_size_v<Value>;

  Value value;

  Event() = default;
  template <class T>
    requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::decay_t<T>, Event>)
  Event(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: every variant is an event

  std::size_t index() const { return value.index(); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  void encode(wire::Writer& w) const;
  static Event decode(wire::Reader& r);

  bool operator==(const Event&) const = default;
};

using Events = std::vector<Event>;

// ---------------------------------------------------------------------------
// [text]
// ---------------------------------------------------------------------------

// The shortest decimal text that reads back to the same float, with ".0" after
// a whole number ("25.0", "0.1"); exponent form below 1e-4 and from 1e16 on
// ("1e16", "1.5e-5"); "NaN", "inf", "-inf".
std::string float_text(float v);

// `Name { field: value, ... }`, e.g. "Up { unit: 4 }".
std::string to_text(const Event& e);
// "Ability(3)" or "AutoAttack".
std::string to_text(const Source& s);

}  // namespace combat
