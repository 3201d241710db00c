// The cast check, target measures and casting.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <glm/geometric.hpp>

#include "game/combat.hpp"

namespace combat {

namespace {

// The ability's reach as the check sees it: the catalog's numbers for the
// client, widened by the leeways on the server.
struct Reach {
  // An empty limit means that side of the distance is not tested.
  std::optional<float> range;
  std::optional<float> min_range;
};

tl::unexpected<Refusal> refuse(Refusal::Reason r) { return tl::unexpected(Refusal{r}); }

bool has(const AbilityDef& a, Condition c) {
  return std::find(a.requires_.begin(), a.requires_.end(), c) != a.requires_.end();
}

// The order of the tests decides which refusal is reported when several apply: the caster's own
// state first, then the target, the `requires` list and finally movement. A downed caster without
// a target therefore gets Downed, not NoTarget.
Check check_reach(const AbilityDef& ability, const Reach& reach, const Combatant& caster,
                  std::size_t slot, float now, const std::optional<TargetInfo>& target,
                  bool moving) {
  if (caster.down) return refuse(Refusal::Downed);
  if (caster.aura(now)) return refuse(Refusal::CantAct);
  // A slot beyond the list counts as ready, as in `cooldown_left`, and a ready time equal to `now`
  // passes.
  if (slot < caster.cooldowns.size() && caster.cooldowns[slot] > now) {
    return refuse(Refusal::NotReady);
  }
  if (ability.on_gcd && caster.gcd_until > now) return refuse(Refusal::NotReady);
  if (caster.channel) return refuse(Refusal::NotReady);
  // Abilities aimed at none skip the range and facing tests too, even when a target was measured.
  // Inside the block, the presence test must stay first because the later ones dereference
  // `target`.
  if (ability.target != Targeting::None) {
    if (!target) return refuse(Refusal::NoTarget);
    if (!targetable(ability.target, *target)) return refuse(Refusal::InvalidTarget);
    // Both limits are inclusive: at a range of 5, a distance of exactly 5 passes.
    if (reach.range && target->distance > *reach.range) return refuse(Refusal::OutOfRange);
    if (reach.min_range && target->distance < *reach.min_range) return refuse(Refusal::TooClose);
    if (ability.facing && !target->in_front) return refuse(Refusal::NotInFront);
  }
  // Runs for abilities aimed at none as well, so an EnemyTarget condition can still demand a
  // target there.
  if (Check met = check_requires(ability, caster, target); !met) return met;
  if (moving && ability.cast.channel()) return refuse(Refusal::WhileMoving);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The check
// ---------------------------------------------------------------------------

bool targetable(Targeting targeting, const TargetInfo& t) {
  switch (targeting) {
    case Targeting::None: return true;
    case Targeting::Enemy: return t.alive && !t.ally;
    case Targeting::Ally: return t.alive && t.ally;
    case Targeting::Any: return t.alive;
  }
  // Reached only by a value outside the four named ones, which fits no target.
  return false;
}

Check check(const AbilityDef& ability, const Combatant& caster, std::size_t slot, float now,
            const std::optional<TargetInfo>& target, bool moving) {
  return check_reach(ability, Reach{ability.range, ability.min_range}, caster, slot, now, target,
                     moving);
}

Check check_requires(const AbilityDef& ability, const Combatant& caster,
                     const std::optional<TargetInfo>& target) {
  for (const Condition c : ability.requires_) {
    switch (c) {
      case Condition::EnemyTarget:
        // A dead or allied target is reported as NoTarget here, while the same mismatch in
        // `targetable` leads to InvalidTarget.
        if (!target || !target->alive || target->ally) return refuse(Refusal::NoTarget);
        break;
      case Condition::MissingHealth:
        if (!(caster.hp < caster.max_hp)) return refuse(Refusal::FullHealth);
        break;
    }
  }
  return {};
}

bool in_front(const glm::vec3& from, float yaw, const glm::vec3& to, float arc) {
  const float dx = to.x - from.x;
  const float dz = to.z - from.z;
  const float h = std::sqrt(dx * dx + dz * dz);
  // Besides being a rule, this keeps the division below away from zero length, where the result
  // would be NaN and the comparison false.
  if (h < 0.3f) return true;
  // Dot product of the unit facing and the horizontal direction, which is the cosine of the angle
  // between them. For an arc of 90 the limit is cos 45, about 0.707: a target 40 degrees off gives
  // 0.766 and passes, one 60 degrees off gives 0.5 and fails.
  const float cos_off = (dx * std::sin(yaw) + dz * std::cos(yaw)) / h;
  // The small allowance lets a target exactly on the edge of the arc pass.
  return cos_off >= std::cos(arc * std::numbers::pi_v<float> / 180.0f * 0.5f) - 0.0001f;
}

float off_nose(const glm::vec3& from, float yaw, const glm::vec3& to) {
  const float dx = to.x - from.x;
  const float dz = to.z - from.z;
  const float h = std::sqrt(dx * dx + dz * dz);
  if (h < 0.001f) return 0.0f;
  // Rounding can push the quotient slightly past 1 or -1, where `acos` would return NaN, hence the
  // clamp.
  const float cos_off = std::clamp((dx * std::sin(yaw) + dz * std::cos(yaw)) / h, -1.0f, 1.0f);
  return std::acos(cos_off) * 57.29578f;
}

// ---------------------------------------------------------------------------
// Measuring and casting
// ---------------------------------------------------------------------------

std::optional<TargetInfo> Combat::measure(uint64_t caster, uint64_t target, const World& world,
                                          float arc) const {
  const Combatant* c = find(caster);
  if (!c) return std::nullopt;
  const Combatant* t = find(target);
  if (!t) return std::nullopt;
  const std::optional<glm::vec3> from = world.feet(caster);
  if (!from) return std::nullopt;
  const std::optional<glm::vec3> to = world.feet(target);
  if (!to) return std::nullopt;
  // The distance counts height while the front test does not: a target 3 m ahead and 4 m up is 5 m
  // away and still in front.
  return TargetInfo{
      .ally = c->team == t->team,
      .alive = !t->down,
      .distance = glm::distance(*from, *to),
      .in_front = in_front(*from, world.yaw(caster), *to, arc),
  };
}

std::optional<TargetInfo> Combat::target_info(uint64_t caster, uint64_t target,
                                              const World& world) const {
  return measure(caster, target, world, catalog.rules.front_arc);
}

CastResult Combat::cast(uint64_t caster, std::size_t slot, std::optional<uint64_t> target,
                        float now, bool moving, const World& world, Events& events) {
  Combatant* c = find(caster);
  if (!c) return refuse(Refusal::Downed);
  // Events and channels carry the slot in one byte; no class fills more.
  const AbilityDef* ability = slot <= std::numeric_limits<uint8_t>::max()
                                  ? catalog.slot(c->class_index, slot)
                                  : nullptr;
  if (!ability) return refuse(Refusal::NotReady);
  const auto slot8 = static_cast<uint8_t>(slot);

  // A target the ability has no use for is dropped here, so neither the channel, the Used event
  // nor the effects see it.
  const bool uses_target =
      target && (ability->target != Targeting::None || has(*ability, Condition::EnemyTarget));
  const std::optional<uint64_t> used = uses_target ? target : std::nullopt;
  // `used` can hold an id while `info` is empty, when the target has no combatant or no feet
  // point; the check then refuses with NoTarget.
  const std::optional<TargetInfo> info =
      used ? measure(caster, *used, world, catalog.rules.front_arc + arc_leeway) : std::nullopt;

  Reach reach;
  if (ability->range) reach.range = *ability->range + range_leeway;
  // The leeway loosens this limit downwards, stopping at 0: a minimum of 8 with a leeway of 1
  // becomes 7, and 0.5 becomes 0.
  if (ability->min_range) reach.min_range = std::max(*ability->min_range - range_leeway, 0.0f);
  // Everything that changes state or appends events must stay below this test, since a refusal has
  // to leave the combatant as it was.
  if (Check ok = check_reach(*ability, reach, *c, slot, now, info, moving); !ok) {
    return tl::unexpected(ok.error());
  }

  // Cooldown and global cooldown count from the start of the cast, for channels too, not from the
  // channel's end.
  if (slot < c->cooldowns.size()) c->cooldowns[slot] = now + ability->cooldown;
  if (ability->on_gcd) c->gcd_until = now + catalog.rules.gcd;
  Started started;
  if (const CastTime::Channel* ch = ability->cast.channel()) {
    c->channel = Channel{.target = used, .started = now, .ends = now + ch->seconds, .slot = slot8};
    started.channel = true;
  }
  // Appended before the auto attack switch and the effects, so listeners read the cast ahead of
  // its consequences.
  events.push_back(Event::Used{caster, slot8, used});
  // Depends on the ability's targeting alone; an ability aimed at any, or one with just the
  // EnemyTarget condition, does not switch auto attack on.
  if (used && ability->target == Targeting::Enemy) set_attacking(caster, true, events);
  // A channelled ability applies no effects here; the cast only records the channel.
  if (ability->cast.is_instant()) {
    // The catalog is not changed by effects, so the ability stays valid.
    for (const Effect& e : ability->effects) {
      apply(e, caster, used, 1.0f, Source::ability(slot8), now, events);
      // A charge effect starts one whenever there is a target to run at.
      if (std::holds_alternative<Effect::Charge>(e.kind) && used) started.charge = true;
    }
  }
  return started;
}

}  // namespace combat
