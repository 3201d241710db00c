/*
 * Casts abilities as unit 1 in a small fixed scene and checks the returned result, the exact order
 * of the events and the fields left on the combatants. Times are absolute seconds handed to each
 * cast. No test here runs the combat step, so auras, channels and charges stay as a cast left them
 * until the test itself changes them. The extended fixture swaps in a catalog with more slots and
 * other rules before the same scene is built. One test stands apart and compares the catalog built
 * in code with the shipped one.
 */
#include "game/tests/combat_support.hpp"

namespace {

using namespace combat_test;

// Unit 1 (blue) faces +z at the origin; unit 2 (orange) stands 2 m in front.
class CastTest : public testing::Test {
 protected:
  void SetUp() override {
    combat.join(1, 0, 0);
    combat.join(2, 0, 1);
    world[1].feet = glm::vec3(0.0f);
    world[2].feet = glm::vec3(0.0f, 0.0f, 2.0f);
  }
  // Events go into the shared list, so a test that checks a later cast on its own clears the list
  // first.
  CastResult cast(std::size_t slot, std::optional<uint64_t> target, float now, bool moving = false) {
    return combat.cast(1, slot, target, now, moving, world, events);
  }
  Combatant& caster() { return combat.combatants[1]; }

  Combat combat = server_combat();
  FakeWorld world;
  Events events;
};

TEST_F(CastTest, ReportsWhatItStarted) {
  EXPECT_EQ(cast(strike, 2, 1.0f), CastResult(Started{}));
  world[2].feet = glm::vec3(0.0f, 0.0f, 12.0f);
  EXPECT_EQ(cast(charge, 2, 3.0f), CastResult(Started{.charge = true}));
  ASSERT_TRUE(caster().charging.has_value());
  // A cast while that charge still runs reports only what it started itself.
  caster().hp = 50.0f;
  // The charge begun at 3 s was due to give up at 5 s, but a cast does not end it, so it is still
  // held at 10 s. The lowered health keeps the heal from being refused with FullHealth.
  EXPECT_EQ(cast(grit, std::nullopt, 10.0f), CastResult(Started{.channel = true}));
  EXPECT_TRUE(caster().charging.has_value());
}

TEST_F(CastTest, InstantEnemyAbility) {
  ASSERT_TRUE(cast(strike, 2, 5.0f));
  EXPECT_EQ(events, (Events{Event::Used{1, strike, 2}, Event::AutoAttack{1, true},
                            Event::Damage{1, 2, 25.0f, Source::ability(strike)}}));
  // Cooldowns are stored as the time the slot is ready again, not as seconds left: 5 + 0 = 5.
  EXPECT_EQ(caster().cooldowns[strike], 5.0f);  // a cooldown of 0
  EXPECT_EQ(caster().gcd_until, 6.0f);
  EXPECT_TRUE(caster().attacking);
  EXPECT_EQ(combat.combatants[2].hp, 75.0f);

  // Auto attack already on: no second switch event.
  events.clear();
  // The global cooldown's end is inclusive: it runs until 6.0, and a cast at exactly 6.0 passes.
  ASSERT_TRUE(cast(strike, 2, 6.0f));
  EXPECT_EQ(events, (Events{Event::Used{1, strike, 2},
                            Event::Damage{1, 2, 25.0f, Source::ability(strike)}}));
}

TEST_F(CastTest, CooldownAndGlobalCooldown) {
  ASSERT_TRUE(cast(stun, 2, 5.0f));
  // 5 + 20 s of cooldown.
  EXPECT_EQ(caster().cooldowns[stun], 25.0f);
  events.clear();
  EXPECT_EQ(cast(strike, 2, 5.5f).error(), Refusal::NotReady);  // global cooldown
  EXPECT_TRUE(cast(strike, 2, 6.0f));
  // No step expires the first stun here, so it is removed by hand.
  combat.combatants[2].auras.clear();
  // The strike's global cooldown ended at 7 s, so this refusal comes from the slot's own cooldown,
  // which runs to 25 s.
  EXPECT_EQ(cast(stun, 2, 24.9f).error(), Refusal::NotReady);
  EXPECT_TRUE(cast(stun, 2, 25.0f));
}

TEST_F(CastTest, RefusalsChangeNothing) {
  const Combat before = combat;
  const struct {
    const char* what;
    uint64_t caster;
    std::size_t slot;
    std::optional<uint64_t> target;
    Refusal result;
  } rows[] = {
      {"unknown caster", 9, strike, 2, Refusal::Downed},
      {"slot beyond the class", 1, 4, 2, Refusal::NotReady},
      {"slot beyond a byte", 1, 300, 2, Refusal::NotReady},
      {"no target", 1, strike, std::nullopt, Refusal::NoTarget},
      {"target without combatant", 1, strike, 9, Refusal::NoTarget},
      {"target on own side", 1, strike, 1, Refusal::InvalidTarget},
      {"full health", 1, grit, std::nullopt, Refusal::FullHealth},
  };
  // The rows share one combat and one time, so a refusal that started a cooldown or spent anything
  // would disturb the rows after it and the comparison below.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const CastResult r = combat.cast(row.caster, row.slot, row.target, 1.0f, false, world, events);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.result);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(combat.combatants, before.combatants);

  world.remove(2);  // a target the world no longer holds cannot be measured
  EXPECT_EQ(cast(strike, 2, 1.0f).error(), Refusal::NoTarget);
}

TEST_F(CastTest, UntargetedAbilityIgnoresTheTargetGiven) {
  caster().hp = 40.0f;
  ASSERT_TRUE(cast(grit, 2, 3.0f));
  EXPECT_EQ(events, (Events{Event::Used{1, grit, std::nullopt}}));  // a channel heals later
  ASSERT_TRUE(caster().channel);
  // The channel runs from 3 s to 3 + 3 = 6 s and holds no target, although 2 was passed in.
  EXPECT_EQ(*caster().channel, (Channel{std::nullopt, 3.0f, 6.0f, grit}));
  // The cooldown counts from the start of the channel, not its end: 3 + 45 = 48.
  EXPECT_EQ(caster().cooldowns[grit], 48.0f);
  EXPECT_FALSE(caster().attacking);
  EXPECT_EQ(caster().hp, 40.0f);
}

TEST_F(CastTest, EnemyTargetConditionUsesTheTarget) {
  Catalog catalog = warrior_catalog();
  AbilityDef& taunt = catalog.abilities[grit];  // slot 3 becomes an untargeted channel...
  // Assigning the list also drops the shipped condition that refuses a caster at full health,
  // which unit 1 has here.
  taunt.requires_ = {Condition::EnemyTarget};   // ...that needs a living enemy
  taunt.effects = {Effect{Effect::Damage{6.0f}}};
  combat.set_catalog(catalog);

  EXPECT_EQ(cast(grit, std::nullopt, 1.0f).error(), Refusal::NoTarget);
  combat.combatants[2].down = 99.0f;
  EXPECT_EQ(cast(grit, 2, 1.0f).error(), Refusal::NoTarget);
  combat.combatants[2].down.reset();
  ASSERT_TRUE(cast(grit, 2, 1.0f));
  // The target is used, but the auto attack only follows abilities aimed at an enemy.
  EXPECT_EQ(events, (Events{Event::Used{1, grit, 2}}));
  EXPECT_EQ(caster().channel->target, 2u);
}

TEST_F(CastTest, ChargeStartsARushWithoutEvent) {
  world[2].feet = glm::vec3(0.0f, 0.0f, 12.0f);
  ASSERT_TRUE(cast(charge, 2, 4.0f));
  EXPECT_EQ(events, (Events{Event::Used{1, charge, 2}, Event::AutoAttack{1, true}}));
  ASSERT_TRUE(caster().charging);
  // Target, speed, stop distance and the time the charge gives up: 4 + 2 = 6 s.
  EXPECT_EQ(*caster().charging, (Charging{2, 28.0f, 1.5f, 6.0f}));
}

TEST_F(CastTest, StunnedDownAndMovingCasters) {
  caster().hp = 50.0f;
  EXPECT_EQ(cast(grit, std::nullopt, 1.0f, true).error(), Refusal::WhileMoving);
  caster().auras.push_back({2, 3.0f, AuraKind::Stun});
  EXPECT_EQ(cast(strike, 2, 1.0f).error(), Refusal::CantAct);
  // The stun is still on the caster, so the Downed result shows that being down is checked before
  // being stunned.
  caster().down = 10.0f;
  EXPECT_EQ(cast(strike, 2, 1.0f).error(), Refusal::Downed);
  EXPECT_TRUE(events.empty());
}

// The tests build the shipped numbers in code; hold them to the shipped text.
TEST(CombatCatalog, TestCatalogPlaysLikeTheBuiltIn) {
  const Catalog shipped = Catalog::builtin();
  const Catalog ours = warrior_catalog();
  EXPECT_EQ(shipped.rules, ours.rules);
  ASSERT_EQ(shipped.classes.size(), 1u);
  EXPECT_EQ(shipped.classes[0], ours.classes[0]);
  // This has to stop the test on a mismatch, because the loop indexes both lists by the length of
  // one.
  ASSERT_EQ(shipped.abilities.size(), ours.abilities.size());
  for (std::size_t i = 0; i < ours.abilities.size(); ++i) {
    const AbilityDef& a = shipped.abilities[i];
    const AbilityDef& b = ours.abilities[i];
    SCOPED_TRACE(b.id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.cooldown, b.cooldown);
    EXPECT_EQ(a.on_gcd, b.on_gcd);
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.min_range, b.min_range);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.facing, b.facing);
    EXPECT_EQ(a.requires_, b.requires_);
    EXPECT_EQ(a.cast, b.cast);
    EXPECT_EQ(a.effects, b.effects);
  }
}

}  // namespace

namespace {

// The shipped class with three more slots: 4 "mend" (ally, 10 % heal),
// 5 "poke" (any target, off the global cooldown), 6 "focus" (no target,
// needs an enemy target), under rules of their own.
Catalog extended_catalog() {
  Catalog c = warrior_catalog();
  c.rules.gcd = 2.5f;
  c.rules.respawn_seconds = 4.0f;
  AbilityDef mend =
      ability("mend", Targeting::Ally, 30.0f, {Effect{Effect::Heal{10.0f, true, Who::Target}}});
  c.abilities.push_back(mend);
  AbilityDef poke =
      ability("poke", Targeting::Any, 30.0f, {Effect{Effect::Damage{1.0f, Who::Target}}});
  poke.on_gcd = false;
  c.abilities.push_back(poke);
  AbilityDef focus = ability("focus", Targeting::None, std::nullopt, {});
  focus.requires_ = {Condition::EnemyTarget};
  c.abilities.push_back(focus);
  // The class refers to abilities by id, and a slot is the position in this list. After the four
  // shipped slots, this order gives 4, 5 and 6, which the constants below must match.
  for (const char* id : {"mend", "poke", "focus"}) c.classes[0].abilities.push_back(id);
  return c;
}
constexpr std::size_t mend = 4, poke = 5, focus = 6;

class ExtendedCastTest : public CastTest {
 protected:
  void SetUp() override {
    // The combat must be replaced before the base set-up, which joins units 1 and 2 to it; the
    // other way round both would be lost.
    combat = server_combat(extended_catalog());
    CastTest::SetUp();
    combat.join(3, 0, 0);  // an ally of 1, 3 m in front
    world[3].feet = glm::vec3(0.0f, 0.0f, 3.0f);
  }
};

TEST_F(ExtendedCastTest, TheCatalogsGlobalCooldownAndRespawnTimeAreUsed) {
  ASSERT_TRUE(cast(strike, 2, 5.0f));
  EXPECT_EQ(caster().gcd_until, 7.5f);
  combat.combatants[2].hp = 1.0f;
  ASSERT_TRUE(cast(strike, 2, 7.5f));
  // Strike's 25 damage kills at 1 health, and the unit is down until 7.5 + 4 = 11.5 s.
  EXPECT_EQ(combat.combatants[2].down, 11.5f);
}

TEST_F(ExtendedCastTest, AnAbilityOffTheGlobalCooldownNeitherWaitsForItNorStartsIt) {
  ASSERT_TRUE(cast(strike, 2, 5.0f));
  ASSERT_TRUE(cast(poke, 2, 5.1f));
  EXPECT_EQ(caster().gcd_until, 7.5f);
  // Cleared so that a start would show: a poke at 9 s that began the global cooldown would leave
  // 11.5 here.
  caster().gcd_until = 0.0f;
  ASSERT_TRUE(cast(poke, 2, 9.0f));
  EXPECT_EQ(caster().gcd_until, 0.0f);
}

TEST_F(ExtendedCastTest, OnlyAnAbilityAimedAtAnEnemySwitchesTheAutoAttackOn) {
  combat.combatants[3].hp = 50.0f;
  // Nothing switches the auto attack off between rows, so the one row that turns it on must come
  // last.
  const struct {
    const char* what;
    std::size_t slot;
    uint64_t target;
    bool on;
  } rows[] = {{"ally ability", mend, 3, false},
              {"any-target ability at an enemy", poke, 2, false},
              {"untargeted ability needing an enemy", focus, 2, false},
              {"enemy ability", strike, 2, true}};
  float now = 10.0f;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Ten seconds between casts outlasts the 2.5 s global cooldown.
    now += 10.0f;
    ASSERT_TRUE(cast(row.slot, row.target, now));
    EXPECT_EQ(caster().attacking, row.on);
  }
}

TEST_F(ExtendedCastTest, APercentHealTakesTheReceiversMaximum) {
  combat.combatants[3].max_hp = 300.0f;
  combat.combatants[3].hp = 100.0f;
  ASSERT_TRUE(cast(mend, 3, 5.0f));
  // 10 % of the receiver's 300 is 30, so 100 becomes 130; the caster's maximum of 100 would give
  // only 110.
  EXPECT_EQ(combat.combatants[3].hp, 130.0f);
}

}  // namespace
