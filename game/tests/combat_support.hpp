#pragma once
// Shared pieces of the combat tests: a catalog with the shipped numbers built
// in code, a fake world over a small table of units, and readable printing of
// events and refusals in failure messages.

#include <map>
#include <ostream>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "game/combat.hpp"
#include "game/tests/fake_world.hpp"

namespace combat {

inline void PrintTo(const Event& e, std::ostream* os) { *os << to_text(e); }
inline void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name(); }
inline void PrintTo(Refusal::Reason r, std::ostream* os) { *os << Refusal(r).name(); }
inline void PrintTo(const TargetInfo& t, std::ostream* os) { *os << to_text(t); }

}  // namespace combat

namespace combat_test {

using namespace combat;
using combat_fake::FakeWorld;

inline AbilityDef ability(std::string id, Targeting target, std::optional<float> range,
                          std::vector<Effect> effects) {
  AbilityDef a;
  a.id = id;
  a.name = id;
  a.icon = "?";
  a.target = target;
  a.range = range;
  a.effects = std::move(effects);
  return a;
}

// The shipped catalog's numbers: one class "warrior" (100 hp; strike, charge,
// stun, grit; a 10-damage auto attack every 2 s within 3 m).
inline Catalog warrior_catalog() {
  Catalog c;
  c.classes.push_back(ClassDef{"warrior", "Warrior", 100.0f, {"strike", "charge", "stun", "grit"},
                               AutoAttack{10.0f, 2.0f, 3.0f}});

  c.abilities.push_back(ability("strike", Targeting::Enemy, 3.0f, {Effect{Effect::Damage{25.0f}}}));

  AbilityDef charge = ability("charge", Targeting::Enemy, 25.0f, {Effect{Effect::Charge{28.0f, 1.5f}}});
  charge.cooldown = 3.0f;
  charge.min_range = 8.0f;
  c.abilities.push_back(charge);

  AbilityDef stun = ability("stun", Targeting::Enemy, 3.0f,
                            {Effect{Effect::Aura{AuraKind::Stun, 2.0f}}});
  stun.cooldown = 20.0f;
  c.abilities.push_back(stun);

  AbilityDef grit = ability("grit", Targeting::None, std::nullopt,
                            {Effect{Effect::Heal{30.0f, true, Who::Caster}}});
  grit.cooldown = 45.0f;
  grit.cast = CastTime{CastTime::Channel{3.0f}};
  grit.requires_ = {Condition::MissingHealth};
  c.abilities.push_back(grit);
  return c;
}

inline constexpr std::size_t strike = 0, charge = 1, stun = 2, grit = 3;

// A combat of the shipped numbers with the server's leeways.
inline Combat server_combat(Catalog catalog = warrior_catalog()) {
  return Combat{std::move(catalog), {}, 1.0f, 10.0f};
}

// The server's clock: step n at n / 60.
inline float step_time(int n) { return static_cast<float>(n) * (1.0f / 60.0f); }
inline constexpr float dt = 1.0f / 60.0f;

}  // namespace combat_test
