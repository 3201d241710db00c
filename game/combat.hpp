#pragma once
// The combat state of a match and the rules that change it. The server owns one
// `Combat` holding the catalog in force and one `Combatant` per unit (a joined
// player, named by its player id); the client keeps a single `Combatant` for
// its own unit and runs the same `check` before it sends a cast.
//
// Nothing here reads a clock: every time is a float number of seconds on the
// caller's clock, passed in as `now`, and the records keep absolute end times.
// A time equal to `now` counts as reached. Every visible change is an `Event`
// appended to the caller's list, in the order things happen.
//
// Sections:
//   [records]  Aura, Channel, Charging, TargetInfo, Combatant
//   [world]    World: what the rules may ask about positions
//   [check]    check, check_requires, in_front, off_nose
//   [combat]   Combat and its operations
//
// Implementation: combat.cpp (records, membership, catalog refits),
// combat_cast.cpp (measuring and casting), combat_effects.cpp (effects,
// damage, charges, restraint), combat_step.cpp (the step).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "game/catalog.hpp"
#include "game/combat_event.hpp"
#include "game/player_state.hpp"

namespace combat {

// ---------------------------------------------------------------------------
// [records]
// ---------------------------------------------------------------------------

// One aura on a unit. It is active while `until` is later than `now`; one
// whose time has come stays in the list until the combat step removes it with
// its event, and every query ignores it meanwhile.
struct Aura {
  uint64_t by = 0;  // the unit that applied it
  float until = 0.0f;
  AuraKind kind = AuraKind::Stun;
  bool operator==(const Aura&) const = default;
};

// A channel in progress.
struct Channel {
  std::optional<uint64_t> target;  // the cast's target when the ability uses one
  float started = 0.0f;
  float ends = 0.0f;  // started + the ability's channel seconds
  uint8_t slot = 0;

  // Fraction of the channel still to run: 1 at the start and before, 0 at the
  // end and after.
  float left(float now) const;

  bool operator==(const Channel&) const = default;
};

// A charge in progress: the unit rushes at `target` until it arrives, is
// stopped, or gives up at `until`.
struct Charging {
  uint64_t target = 0;
  float speed = 0.0f;  // m/s
  float stop = 0.0f;   // stops this far short of the target, m
  float until = 0.0f;  // its start plus 2 s
  bool operator==(const Charging&) const = default;
};

// How long a charge runs before it gives up.
inline constexpr float charge_seconds = 2.0f;

// What a caster knows of its target. Absent means no target, or a target that
// cannot be measured.
struct TargetInfo {
  bool ally = false;        // same team (a unit is its own ally)
  bool alive = false;       // not down
  float distance = 0.0f;    // between the feet points, height included
  bool in_front = false;    // inside the caster's front arc
  bool operator==(const TargetInfo&) const = default;
};

// "TargetInfo { ally: false, alive: true, distance: 2.5, in_front: true }".
std::string to_text(const TargetInfo& t);
// "None", or "Some(TargetInfo { ... })".
std::string to_text(const std::optional<TargetInfo>& t);

// The state of one unit.
struct Combatant {
  std::size_t class_index = 0;  // into Catalog::classes of the catalog in force
  uint8_t team = 0;             // equal values are allies
  float hp = 0.0f;
  float max_hp = 0.0f;
  std::vector<float> cooldowns;  // per slot: the time it is ready again; 0 = ready
  float gcd_until = 0.0f;
  float swing_at = 0.0f;  // earliest time of the next auto-attack swing
  std::vector<Aura> auras;  // oldest first
  std::optional<Channel> channel;
  std::optional<Charging> charging;
  std::optional<float> down;  // while down: the time it respawns
  bool attacking = false;     // auto attack on

  // A unit of that class at full health with every slot ready and nothing
  // running. A class index beyond the catalog's classes reads (and keeps) the
  // last class, so the index stored always names a class.
  static Combatant fresh(const Catalog& catalog, std::size_t class_index, uint8_t team);

  // Seconds until `slot` is ready, at least 0; a slot beyond the list is ready.
  float cooldown_left(std::size_t slot, float now) const;
  // The first active aura.
  std::optional<Aura> aura(float now) const;
  // How long the unit still cannot act: while down, the time to respawn (at
  // least 0); else the longest active aura; else none.
  std::optional<float> locked(float now) const;
  // False while down or under an active aura.
  bool can_move(float now) const;

  bool operator==(const Combatant&) const = default;
};

// ---------------------------------------------------------------------------
// [world]
// ---------------------------------------------------------------------------

// Positions and per-step facts of units, which the server keeps in its player
// table. Ids the world does not hold answer 0, none or false.
class World {
 public:
  virtual ~World() = default;
  // Facing in radians; forward is (sin yaw, 0, cos yaw).
  virtual float yaw(uint64_t unit) const = 0;
  // The feet point.
  virtual std::optional<glm::vec3> feet(uint64_t unit) const = 0;
  // Whether the unit moved during the current step.
  virtual bool moved(uint64_t unit) const = 0;
  // The unit's current target.
  virtual std::optional<uint64_t> target(uint64_t unit) const = 0;
};

// ---------------------------------------------------------------------------
// [check]
// ---------------------------------------------------------------------------

// Accepted, or the first refusal that applies.
using Check = tl::expected<void, Refusal>;

// Whether a cast of `ability` from `slot` may go ahead now. The client runs it
// with the catalog's numbers as they are; `Combat::cast` runs it with the
// server's leeways applied.
Check check(const AbilityDef& ability, const Combatant& caster, std::size_t slot, float now,
            const std::optional<TargetInfo>& target, bool moving);

// Whether a target fits the side an ability is aimed at: "enemy" wants it
// alive and not an ally, "ally" alive and an ally, "any" alive; "none" takes
// anything.
bool targetable(Targeting targeting, const TargetInfo& target);

// The ability's `requires` list alone: accepted, NoTarget or FullHealth.
Check check_requires(const AbilityDef& ability, const Combatant& caster,
                     const std::optional<TargetInfo>& target);

// The front test: whether `to` lies inside the cone of `arc` degrees (whole
// width) centred on the facing `yaw` at `from`. Height plays no part, and a
// point within 0.3 m horizontally is always in front.
bool in_front(const glm::vec3& from, float yaw, const glm::vec3& to, float arc);

// The horizontal angle in degrees (0 to 180) between the facing `yaw` at
// `from` and the direction to `to`; 0 when `to` is within 1 mm horizontally.
float off_nose(const glm::vec3& from, float yaw, const glm::vec3& to);

// ---------------------------------------------------------------------------
// [combat]
// ---------------------------------------------------------------------------

// What an accepted cast set running beyond its instant effects.
struct Started {
  bool channel = false;  // a channel of the ability
  bool charge = false;   // a charge at the target
  bool operator==(const Started&) const = default;
};
using CastResult = tl::expected<Started, Refusal>;

// Maps a unit id to its position, or none when it has none.
using PositionLookup = std::function<std::optional<glm::vec3>(uint64_t)>;

struct Combat {
  Catalog catalog;
  std::map<uint64_t, Combatant> combatants;  // walked in ascending id order
  float range_leeway = 0.0f;  // metres added to ranges (and taken from minimum ranges) by cast
  float arc_leeway = 0.0f;    // degrees added to the front arc by cast

  // --- membership and catalog (no events) ---

  // A fresh combatant under `unit`, replacing any it had.
  void join(uint64_t unit, std::size_t class_index, uint8_t team);
  void leave(uint64_t unit);
  // Installs `next` and fits every combatant to it: max_hp and cooldown slots
  // follow the class, health is capped; a class index beyond the new class
  // list moves onto its last class. Nothing else changes.
  void set_catalog(Catalog next);

  // --- switches ---

  // Appends AutoAttack only when the flag changes.
  void set_attacking(uint64_t unit, bool on, Events& events);
  // Appends ChargeEnd only when a charge was running.
  void end_charge(uint64_t unit, player::ChargeEnd reason, Events& events);
  // Empties the input's movement (keys, jump, rise, dive, rush) while the unit
  // is down or under an active aura; the facing stays.
  void restrain(uint64_t unit, float now, player::MoveInput& input) const;
  // The rush the unit's charge asks for this step, aimed at where `positions`
  // puts its target; ends the charge (TargetLost, Stunned, Timeout) instead
  // when it cannot go on.
  std::optional<player::Rush> charge_input(uint64_t unit, float now, const PositionLookup& positions,
                                           Events& events);

  // --- casting ---

  // What `caster` knows of `target`, with the catalog's front arc and no
  // leeway; none when either has no combatant or no feet point.
  std::optional<TargetInfo> target_info(uint64_t caster, uint64_t target, const World& world) const;
  // Checks (with the leeways) and, when accepted, casts the ability in `slot`:
  // cooldowns, global cooldown, channel, Used, auto attack on against an
  // enemy, then an instant ability's effects. Reports what it started; a
  // refusal changes nothing.
  CastResult cast(uint64_t caster, std::size_t slot, std::optional<uint64_t> target, float now,
             bool moving, const World& world, Events& events);

  // --- effects ---

  // One effect of an ability used by `caster` at `target`, hit points scaled
  // by `scale`.
  void apply(const Effect& effect, uint64_t caster, std::optional<uint64_t> target, float scale,
             Source source, float now, Events& events);
  // Takes up to `amount` health from `target`; puts it down at 0.
  void damage(uint64_t by, uint64_t target, float amount, Source source, float now,
              Events& events);

  // --- the step ---

  // Respawns, expires auras, ticks and ends channels, then swings auto
  // attacks. `dt` is the step length.
  void update(float now, float dt, const World& world, Events& events);

  // --- lookups ---

  Combatant* find(uint64_t unit);
  const Combatant* find(uint64_t unit) const;
  // The combatant's class, or null when its index names no class.
  const ClassDef* class_of(const Combatant& c) const;

 private:
  std::optional<TargetInfo> measure(uint64_t caster, uint64_t target, const World& world,
                                    float arc) const;
  // Cuts the unit's channel short (refunding its slot when the rules say so).
  void interrupt(uint64_t unit, Combatant& c, float now, Events& events);
  void respawn_and_channel(uint64_t unit, float now, float dt, const World& world, Events& events);
  void swing(uint64_t unit, float now, const World& world, Events& events);
};

}  // namespace combat
