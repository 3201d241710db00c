/*
 * Judges ability presses against a local copy of the unit, so a press starts, waits or is refused
 * without asking the server. A press that passes the check sets the end times of the cooldown,
 * global cooldown and channel; one that is merely too early goes into a single queue slot. The
 * per-frame step ends or cuts the channel, stamps ready marks and then retries the queued press.
 * The display queries read the same times and change nothing.
 */
#include "client/fight/abilities.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/decimal.hpp"

namespace abilities {

using combat::AbilityDef;
using combat::Refusal;
using combat::TargetInfo;

namespace {

// Turns an end time already past into a wait of 0; not-a-number also gives 0, because the
// comparison fails.
float positive(float v) { return v > 0.0f ? v : 0.0f; }

// The larger of the two times that keep the unit from acting, if any.
std::optional<float> blocked(const combat::Combatant& unit, float now, std::optional<float> busy) {
  const std::optional<float> locked = unit.locked(now);
  if (locked && busy) return std::max(*locked, *busy);
  return locked ? locked : busy;
}

}  // namespace

// `unit` is declared before `catalog`, so it is built from `catalog_in` before that is moved away,
// and `ready` can then take its size from the unit. Reordering the members would break this.
Bar::Bar(combat::Catalog catalog_in, std::size_t class_index)
    : unit(combat::Combatant::fresh(catalog_in, class_index, 0)),
      catalog(std::move(catalog_in)),
      ready(unit.cooldowns.size()) {}

void Bar::set_catalog(combat::Catalog next, std::size_t class_index) {
  if (class_index != unit.class_index || class_index >= next.classes.size()) {
    *this = Bar(std::move(next), class_index);
    return;
  }
  const combat::ClassDef& cls = next.classes[class_index];
  unit.max_hp = cls.max_hp;
  // Added slots get the end time 0, meaning never used; `update` skips that value, so they get no
  // ready mark.
  unit.cooldowns.resize(cls.abilities.size(), 0.0f);
  ready.resize(cls.abilities.size());
  catalog = std::move(next);
}

void Bar::restart() { *this = Bar(std::move(catalog), unit.class_index); }

const AbilityDef* Bar::find(std::size_t slot) const {
  return catalog.slot(unit.class_index, slot);
}

const AbilityDef& Bar::def(std::size_t slot) const {
  const AbilityDef* ability = find(slot);
  // Callers ask only for slots below `slot_count()`: anything else is a
  // programmer's mistake, stopped here (the crash log's backtrace says where)
  // rather than read out of bounds.
  if (!ability) {
    std::fputs("fatal error: slots come from the catalog\n", stderr);
    std::abort();
  }
  return *ability;
}

// The cooldown runs from the press, not from the channel's end, which is why a channel cut short
// needs `refund`.
void Bar::start(std::size_t slot, const AbilityDef& ability, float now) {
  if (slot < unit.cooldowns.size()) unit.cooldowns[slot] = now + ability.cooldown;
  if (ability.on_gcd) unit.gcd_until = now + catalog.rules.gcd;
  if (const auto* channel = ability.cast.channel()) {
    unit.channel = combat::Channel{std::nullopt, now, now + channel->seconds,
                                   static_cast<uint8_t>(slot)};
  }
  interrupted.reset();
}

void Bar::refund(std::size_t slot, float now) {
  if (catalog.rules.refund_cooldown_on_cancel && slot < unit.cooldowns.size()) {
    // The end time becomes `now` rather than 0, so the ready loop in `update`, which ignores 0,
    // still stamps a mark for a long cooldown.
    unit.cooldowns[slot] = now;
  }
}

PressResult Bar::press(std::size_t slot, float now, const std::optional<TargetInfo>& target,
                       std::optional<float> busy, bool moving, float queue_window) {
  // Locked comes first: a downed player pressing a slot is told it can't act,
  // not that it is down.
  if (unit.locked(now) || busy) return PressResult::refused(Refusal::CantAct);
  const AbilityDef& ability = def(slot);
  const combat::Check check = combat::check(ability, unit, slot, now, target, moving);
  if (check) {
    start(slot, ability, now);
    return {PressResult::Started};
  }
  if (check.error() != Refusal::NotReady) return PressResult::refused(check.error());

  // The longest running timer decides. With 0.1 s of cooldown and 0.25 s of global cooldown left,
  // the wait is 0.25 s: a window of 0.3 queues the press, one of 0.2 refuses it.
  float wait = unit.cooldown_left(slot, now);
  if (ability.on_gcd) wait = std::max(wait, positive(unit.gcd_until - now));
  if (unit.channel) wait = std::max(wait, positive(unit.channel->ends - now));
  if (queue_window >= wait) {
    // There is one queue slot, so a later early press replaces the earlier one.
    queued = slot;
    return {PressResult::Queued};
  }
  return PressResult::refused(Refusal::NotReady);
}

Stepped Bar::update(float now, const std::optional<TargetInfo>& target, std::optional<float> busy,
                    bool moving) {
  Stepped out;
  if (unit.channel) {
    const std::size_t slot = unit.channel->slot;
    // Tested before the end time, so moving in the very frame the channel runs out still counts as
    // an interruption. Clearing the channel here also lets a press queued behind it start in this
    // same step.
    if (moving || unit.locked(now) || busy) {
      unit.channel.reset();
      refund(slot, now);
      interrupted = std::pair{slot, now};
      out.interrupted = slot;
    } else if (now >= unit.channel->ends) {
      unit.channel.reset();
    }
  }

  std::erase_if(unit.auras, [now](const combat::Aura& a) { return a.until <= now; });

  for (std::size_t i = 0; i < unit.cooldowns.size() && i < ready.size(); ++i) {
    const float t = unit.cooldowns[i];
    const AbilityDef* ability = find(i);
    if (!ability || !(now >= t && t > 0.0f) || !(ability->cooldown > catalog.rules.gcd)) continue;
    // The mark holds the cooldown's end, not the frame that noticed it. A 12 s cooldown started at
    // 5 ends at 17; a frame at 17.02 stores 17, and later frames leave it alone until a new end
    // time passes.
    if (!(ready[i] && *ready[i] >= t)) ready[i] = t;
  }

  if (queued) {
    const std::size_t slot = *queued;
    // A catalog taken over since the press may have fewer slots.
    const AbilityDef* ability = find(slot);
    if (!ability || slot >= slot_count()) {
      queued.reset();
      return out;
    }
    const combat::Check check = combat::check(*ability, unit, slot, now, target, moving);
    // Only NotReady keeps a press waiting. One that comes due while the unit is locked or busy is
    // dropped, so it cannot fire by surprise once the unit is free.
    if (check) {
      queued.reset();
      if (!unit.locked(now) && !busy) {
        start(slot, *ability, now);
        out.started = slot;
      }
    } else if (check.error() != Refusal::NotReady) {
      queued.reset();
    }
  }
  return out;
}

// The first match wins: a lock hides everything, and a long cooldown hides target problems except
// being out of range.
SlotState Bar::state(std::size_t slot, float now, const std::optional<TargetInfo>& target,
                     std::optional<float> busy) const {
  if (const std::optional<float> lock = blocked(unit, now, busy)) {
    return {SlotState::Locked, *lock};
  }
  const AbilityDef& ability = def(slot);
  const float gcd = catalog.rules.gcd;
  const float cd = unit.cooldown_left(slot, now);
  const float distance = target ? target->distance : 0.0f;
  if (cd > 0.0f && ability.cooldown > gcd) {
    const bool far = target && ability.range && target->distance > *ability.range;
    return {far ? SlotState::CooldownFar : SlotState::Cooldown, distance, cd, ability.cooldown};
  }
  if (ability.target != combat::Targeting::None) {
    if (!target || !combat::targetable(ability.target, *target)) return {SlotState::NeedsTarget};
    if (ability.range && target->distance > *ability.range) {
      return {SlotState::OutOfRange, target->distance};
    }
    if (ability.min_range && target->distance < *ability.min_range) return {SlotState::TooClose};
    if (ability.facing && !target->in_front) return {SlotState::NotFacing};
  }
  if (const combat::Check met = combat::check_requires(ability, unit, target); !met) {
    return {met.error() == Refusal::NoTarget ? SlotState::NeedsTarget : SlotState::Unmet};
  }
  // Long cooldowns have returned above, so `cd` matters here only for abilities whose cooldown is
  // no longer than the global one. With 0.75 s left of a 1.5 s global cooldown the dial shows 0.5.
  float wait = cd;
  if (ability.on_gcd) wait = std::max(wait, positive(unit.gcd_until - now));
  if (wait > 0.0f) {
    // A gcd rule of 0 gives infinity here, which clamps to a full dial.
    const float fraction = wait / gcd;
    return {SlotState::Gcd, fraction < 1.0f ? std::max(fraction, 0.0f) : 1.0f};
  }
  return {SlotState::Ready};
}

std::string Bar::stats(std::size_t slot) const {
  const AbilityDef& ability = def(slot);
  std::vector<std::string> parts;
  if (ability.range) parts.push_back(base::fixed(*ability.range, 0) + " m");
  if (const auto* channel = ability.cast.channel()) {
    parts.push_back(base::fixed(channel->seconds, 0) + " s channel");
  }
  parts.push_back(ability.cooldown > catalog.rules.gcd
                      ? base::fixed(ability.cooldown, 0) + " s cooldown"
                      : std::string("no cooldown"));
  return fmt::format("{}", fmt::join(parts, " · "));
}

float Bar::gcd_left(float now) const {
  const float left = positive(unit.gcd_until - now);
  if (left <= 0.0f) return 0.0f;
  // A gcd rule of 0 (or less) with a global cooldown running reads as full.
  const float fraction = left / catalog.rules.gcd;
  return fraction >= 0.0f && fraction < 1.0f ? fraction : 1.0f;
}

void Bar::channel_ended(std::size_t slot, bool was_interrupted, float now) {
  // A report for another slot, or for a channel already ended locally, is ignored, so it cannot
  // cut a newer channel of a different slot or refund twice.
  if (!unit.channel || unit.channel->slot != slot) return;
  unit.channel.reset();
  if (was_interrupted) {
    refund(slot, now);
    interrupted = std::pair{slot, now};
  }
}

tl::expected<void, std::string> apply_catalog(Bar& bar, std::string_view text,
                                              std::optional<std::string_view> class_id) {
  auto parsed = combat::Catalog::parse(text);
  if (!parsed) return tl::unexpected(parsed.error());
  std::size_t class_index = bar.unit.class_index;
  if (class_id) {
    // The class is looked up by id because its index may differ between catalogs; a changed index
    // makes `set_catalog` start a fresh bar.
    if (const auto found = parsed->class_index(*class_id)) class_index = *found;
  }
  bar.set_catalog(std::move(*parsed), class_index);
  return {};
}

}  // namespace abilities
