#pragma once
// The combat catalog: the data the combat rules play by, read from
// "combat.toml" (or the built-in copy of it). Both programs hold one `Catalog`;
// the server sends its text to every player, and the client reads that text
// with the same `Catalog::parse`, so both sides accept and refuse exactly the
// same texts.
//
// Sections:
//   [enumerations]  Targeting, Condition, Who, AuraKind
//   [ability]       CastTime, Effect, AbilityDef
//   [catalog]       Rules, AutoAttack, ClassDef, AuraLook, Catalog
//   [colours]       parse_hex

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "base/wire_enum.hpp"

namespace combat {

// ---------------------------------------------------------------------------
// [enumerations]
// ---------------------------------------------------------------------------

// Whom an ability is aimed at. Written "none", "enemy", "ally", "any".
enum class Targeting : uint8_t { None, Enemy, Ally, Any };

// Extra requirements of an ability, tested after the target rules.
// Written "enemy_target", "missing_health".
enum class Condition : uint8_t { EnemyTarget, MissingHealth };

// The receiver of a damage, heal or aura effect. Written "target", "caster".
enum class Who : uint8_t { Target, Caster };

// The kind of an aura. Written "stun"; its text form (event texts) is "Stun".
// Travels as its index.
enum class AuraKind : uint8_t { Stun };
inline constexpr auto aura_kind_names = wire::enum_names<AuraKind>("Stun");

// The text form of an aura kind: its variant name, "Stun".
inline std::string_view text_form(AuraKind kind) { return aura_kind_names[kind]; }

// ---------------------------------------------------------------------------
// [ability]
// ---------------------------------------------------------------------------

// How an ability is cast: at once, or channelled over `seconds`.
struct CastTime {
  struct Instant {
    bool operator==(const Instant&) const = default;
  };
  struct Channel {
    float seconds = 0.0f;
    bool operator==(const Channel&) const = default;
  };

  std::variant<Instant, Channel> kind;

  // The channel, or null for an instant cast.
  const Channel* channel() const { return std::get_if<Channel>(&kind); }
  bool is_instant() const { return kind.index() == 0; }

  bool operator==(const CastTime&) const = default;
};

// One effect of an ability. The variant index (0 to 3) is the kind's index.
struct Effect {
  struct Damage {
    float amount = 0.0f;
    Who to = Who::Target;
    bool operator==(const Damage&) const = default;
  };
  struct Heal {
    float amount = 0.0f;  // hit points, or percent of the receiver's max_hp
    bool percent = false;
    Who to = Who::Target;
    bool operator==(const Heal&) const = default;
  };
  struct Aura {
    AuraKind aura = AuraKind::Stun;
    float seconds = 0.0f;
    Who to = Who::Target;
    bool operator==(const Aura&) const = default;
  };
  // Moves the caster toward the cast's target; it has no receiver.
  struct Charge {
    float speed = 0.0f;  // metres per second
    float stop = 0.0f;   // metres short of the target
    bool operator==(const Charge&) const = default;
  };

  std::variant<Damage, Heal, Aura, Charge> kind;

  std::size_t index() const { return kind.index(); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }

  bool operator==(const Effect&) const = default;
};

// One entry of `abilities`. Fields in file (and positional) order.
struct AbilityDef {
  std::string id;
  std::string name;
  std::string icon;
  std::string about;
  std::optional<std::string> color;  // "#RRGGBB" once validated
  float cooldown = 0.0f;
  bool on_gcd = true;
  std::optional<float> range;
  std::optional<float> min_range;
  Targeting target = Targeting::None;
  bool facing = true;
  std::vector<Condition> requires_;  // the file's key `requires` (a C++ keyword)
  CastTime cast;
  std::vector<Effect> effects;

  // A whole, independent copy (an AbilityDef owns everything in it).
  AbilityDef clone() const { return *this; }
  // True when any effect is a charge.
  bool is_charge() const;

  bool operator==(const AbilityDef&) const = default;
};

// ---------------------------------------------------------------------------
// [catalog]
// ---------------------------------------------------------------------------

struct Rules {
  float gcd = 1.0f;               // seconds of global cooldown
  float respawn_seconds = 10.0f;  // how long a unit stays down
  bool refund_cooldown_on_cancel = true;
  float front_arc = 120.0f;  // whole width of the front cone, degrees

  bool operator==(const Rules&) const = default;
};

struct AutoAttack {
  float damage = 0.0f;
  float every = 0.0f;  // seconds between swings
  float range = 0.0f;  // metres

  bool operator==(const AutoAttack&) const = default;
};

struct ClassDef {
  std::string id;
  std::string name;
  float max_hp = 0.0f;
  std::vector<std::string> abilities;  // ability ids, one per action slot
  std::optional<AutoAttack> auto_attack;

  bool operator==(const ClassDef&) const = default;
};

// Colour of the built-in aura look, and of a look whose colour is no colour
// text.
inline constexpr uint32_t fallback_aura_rgb = 0x7C6BD6;

struct AuraLook {
  AuraKind kind = AuraKind::Stun;
  std::string name;
  std::string icon;
  std::string color;  // "#RRGGBB"

  // The colour as 0xRRGGBB, or 0x7C6BD6 when `color` is not a colour text.
  uint32_t rgb() const;

  bool operator==(const AuraLook&) const = default;
};

// The most action slots a class may fill.
inline constexpr std::size_t max_slots = 8;

struct Catalog {
  Rules rules;
  std::vector<ClassDef> classes;
  std::vector<AbilityDef> abilities;
  std::vector<AuraLook> auras;

  // Reads a catalog text and validates it. The error is the reader's text
  // (position and fault) or the first failing check's message.
  static tl::expected<Catalog, std::string> parse(std::string_view text);

  // The checks the reader alone cannot make; the first failing one's message.
  tl::expected<void, std::string> validate() const;

  // The catalog of the built-in text. Stops the program if that text does not
  // read (it always does; a test holds it to that).
  static Catalog builtin();
  // The built-in text itself, identical to the shipped config/combat.toml.
  static std::string_view builtin_text();

  // Index of the first class with this id.
  std::optional<std::size_t> class_index(std::string_view id) const;
  // The ability filling action slot `slot` of class `class_idx`, or null.
  const AbilityDef* slot(std::size_t class_idx, std::size_t slot) const;
  // The first ability with this id, or null.
  const AbilityDef* ability(std::string_view id) const;
  // A copy of the first look of this kind, else the built-in look.
  AuraLook aura_look(AuraKind kind) const;

  bool operator==(const Catalog&) const = default;
};

// ---------------------------------------------------------------------------
// [colours]
// ---------------------------------------------------------------------------

// "#RRGGBB" (exactly seven bytes, hex digits of either case) as 0xRRGGBB.
std::optional<uint32_t> parse_hex(std::string_view text);

}  // namespace combat
