// Combat state records, their queries, membership and catalog refits.

#include "game/combat.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace combat {

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

float Channel::left(float now) const {
  // With a start of 10 and an end of 14, a call at 11 gives 3 / 4 = 0.75. A `now` before the start
  // gives more than 1, which the last line caps.
  const float f = (ends - now) / (ends - started);
  // Written so that NaN (a channel of no length) reads as over.
  if (!(f > 0.0f)) return 0.0f;
  return f > 1.0f ? 1.0f : f;
}

std::string to_text(const TargetInfo& t) {
  return fmt::format("TargetInfo {{ ally: {}, alive: {}, distance: {}, in_front: {} }}", t.ally,
                     t.alive, float_text(t.distance), t.in_front);
}

std::string to_text(const std::optional<TargetInfo>& t) {
  return t ? fmt::format("Some({})", to_text(*t)) : std::string("None");
}

Combatant Combatant::fresh(const Catalog& catalog, std::size_t class_index, uint8_t team) {
  Combatant c;
  c.team = team;
  c.class_index = class_index;
  if (catalog.classes.empty()) return c;  // nothing to read; no validated catalog is like this
  // The size is unsigned, so an empty list has to be turned away above or the subtraction would
  // wrap. With 3 classes, an index of 7 becomes 2.
  c.class_index = std::min(class_index, catalog.classes.size() - 1);
  const ClassDef& cls = catalog.classes[c.class_index];
  c.hp = cls.max_hp;
  c.max_hp = cls.max_hp;
  c.cooldowns.assign(cls.abilities.size(), 0.0f);
  return c;
}

float Combatant::cooldown_left(std::size_t slot, float now) const {
  if (slot >= cooldowns.size()) return 0.0f;
  const float left = cooldowns[slot] - now;
  return left > 0.0f ? left : 0.0f;
}

std::optional<Aura> Combatant::aura(float now) const {
  for (const Aura& a : auras) {
    // Takes the first match in list order, not the one that lasts longest, so `locked` walks the
    // list itself.
    if (a.until > now) return a;
  }
  return std::nullopt;
}

std::optional<float> Combatant::locked(float now) const {
  if (down) {
    // A unit whose respawn time has passed but whose `down` is still set answers 0 rather than
    // none, so it still counts as locked.
    const float left = *down - now;
    return left > 0.0f ? left : 0.0f;
  }
  std::optional<float> longest;
  for (const Aura& a : auras) {
    // Auras ending at 12 and 15 seen at 10 give 2, then 5. Expired ones are skipped, so a value
    // here is above 0.
    if (a.until > now) longest = std::max(longest.value_or(0.0f), a.until - now);
  }
  return longest;
}

bool Combatant::can_move(float now) const { return !down && !aura(now); }

// ---------------------------------------------------------------------------
// Lookups and membership
// ---------------------------------------------------------------------------

Combatant* Combat::find(uint64_t unit) {
  const auto it = combatants.find(unit);
  return it == combatants.end() ? nullptr : &it->second;
}

const Combatant* Combat::find(uint64_t unit) const {
  const auto it = combatants.find(unit);
  return it == combatants.end() ? nullptr : &it->second;
}

const ClassDef* Combat::class_of(const Combatant& c) const {
  return c.class_index < catalog.classes.size() ? &catalog.classes[c.class_index] : nullptr;
}

void Combat::join(uint64_t unit, std::size_t class_index, uint8_t team) {
  // The whole record is replaced, so joining again also drops cooldowns, auras, a running channel
  // and the down state.
  combatants.insert_or_assign(unit, Combatant::fresh(catalog, class_index, team));
}

void Combat::leave(uint64_t unit) { combatants.erase(unit); }

void Combat::set_catalog(Catalog next) {
  if (!next.classes.empty()) {
    const std::size_t last = next.classes.size() - 1;
    for (auto& [unit, c] : combatants) {
      // Moving the index onto the last class keeps every later lookup by index
      // (respawn, auto attack, slots) inside the new list.
      c.class_index = std::min(c.class_index, last);
      const ClassDef& cls = next.classes[c.class_index];
      c.max_hp = cls.max_hp;
      // Health is only lowered: 80 stays 80 under a new maximum of 120 and becomes 60 under one of
      // 60.
      c.hp = std::min(c.hp, c.max_hp);
      // Slots kept by the resize hold their ready times by position, whatever ability now stands
      // there; added slots start ready.
      c.cooldowns.resize(cls.abilities.size(), 0.0f);
    }
  }
  // Moved last, because the loop above still reads the classes out of `next`.
  catalog = std::move(next);
}

void Combat::set_attacking(uint64_t unit, bool on, Events& events) {
  Combatant* c = find(unit);
  if (!c || c->attacking == on) return;
  c->attacking = on;
  events.push_back(Event::AutoAttack{unit, on});
}

}  // namespace combat
