// Effects, damage and death, charges, restraint, membership and the step.

#include <cmath>
#include <functional>
#include <numbers>

#include "game/tests/combat_support.hpp"

namespace {

using namespace combat_test;
using player::ChargeEnd;

// Units 1 and 3 are blue, 2 and 4 orange; all face +z along a line, each 2 m
// behind the next, so every unit has the next one in front within reach.
class RulesTest : public testing::Test {
 public:
  void SetUp() override {
    for (uint64_t id = 1; id <= 4; ++id) {
      combat.join(id, 0, static_cast<uint8_t>((id + 1) % 2));
      world[id].feet = glm::vec3(0.0f, 0.0f, 2.0f * static_cast<float>(id));
    }
  }
  Combatant& unit(uint64_t id) { return combat.combatants.at(id); }
  // Runs the server's step n and returns its events.
  Events step(int n) {
    Events out;
    combat.update(step_time(n), dt, world, out);
    return out;
  }
  void apply(const Effect& e, uint64_t caster, std::optional<uint64_t> target, float now) {
    combat.apply(e, caster, target, 1.0f, Source::ability(0), now, events);
  }
  void start_grit(uint64_t id, float now) {
    Events ev;
    ASSERT_TRUE(combat.cast(id, grit, std::nullopt, now, false, world, ev));
  }

  Combat combat = server_combat();
  FakeWorld world;
  Events events;
};

const Effect stun2{Effect::Aura{AuraKind::Stun, 2.0f}};

// ---------------------------------------------------------------------------
// Effects, damage and death
// ---------------------------------------------------------------------------

TEST_F(RulesTest, StunOnAChanneller) {
  unit(2).hp = 50.0f;
  start_grit(2, 1.0f);
  apply(stun2, 1, 2, 1.5f);
  EXPECT_EQ(events, (Events{Event::AuraOn{2, AuraKind::Stun, 2.0f, 1},
                            Event::ChannelEnd{2, grit, true}}));
  EXPECT_FALSE(unit(2).channel);
  EXPECT_EQ(unit(2).cooldown_left(grit, 1.5f), 0.0f);  // refunded
  EXPECT_EQ(unit(2).gcd_until, 2.0f);                   // the global cooldown keeps running

  // Without the refund rule the slot keeps cooling down.
  Catalog no_refund = warrior_catalog();
  no_refund.rules.refund_cooldown_on_cancel = false;
  combat.set_catalog(no_refund);
  unit(3).hp = 50.0f;
  start_grit(3, 1.0f);
  apply(stun2, 1, 3, 1.5f);
  EXPECT_EQ(unit(3).cooldown_left(grit, 1.5f), 44.5f);
}

TEST_F(RulesTest, SecondStunReplacesTheFirstSilently) {
  apply(stun2, 1, 2, 1.0f);
  apply(stun2, 3, 2, 2.5f);
  EXPECT_EQ(events, (Events{Event::AuraOn{2, AuraKind::Stun, 2.0f, 1},
                            Event::AuraOn{2, AuraKind::Stun, 2.0f, 3}}));
  EXPECT_EQ(unit(2).auras, (std::vector<Aura>{{3, 4.5f, AuraKind::Stun}}));
}

TEST_F(RulesTest, KillingHit) {
  unit(2).hp = 50.0f;
  start_grit(2, 1.0f);
  unit(2).hp = 10.0f;
  unit(2).auras.push_back({3, 9.0f, AuraKind::Stun});
  unit(2).charging = Charging{1, 28.0f, 1.5f, 3.0f};
  unit(2).attacking = true;
  combat.damage(1, 2, 25.0f, Source::ability(strike), 2.0f, events);
  // No ChannelEnd: the channel simply goes with the unit.
  EXPECT_EQ(events, (Events{Event::Damage{1, 2, 10.0f, Source::ability(strike)}, Event::Down{2}}));
  EXPECT_EQ(unit(2).hp, 0.0f);
  EXPECT_EQ(unit(2).down, 12.0f);
  EXPECT_FALSE(unit(2).channel);
  EXPECT_TRUE(unit(2).auras.empty());
  EXPECT_TRUE(unit(2).charging);  // ended by the charge input, not here
  EXPECT_TRUE(unit(2).attacking);  // switched off by the step

  // A down unit takes nothing more.
  events.clear();
  combat.damage(1, 2, 5.0f, Source::auto_attack(), 3.0f, events);
  apply(Effect{Effect::Heal{50.0f}}, 1, 2, 3.0f);
  apply(stun2, 1, 2, 3.0f);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(unit(2).hp, 0.0f);
}

TEST_F(RulesTest, DownOnlyOnceNoHealthIsLeft) {
  const struct {
    float hp, amount, left;
    bool down;
  } cases[] = {{10.0f, 25.0f, 0.0f, true}, {10.0f, 10.0f, 0.0f, true}, {10.25f, 10.0f, 0.25f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hp);
    combat = server_combat();
    SetUp();
    events.clear();
    unit(2).hp = c.hp;
    combat.damage(1, 2, c.amount, Source::auto_attack(), 2.0f, events);
    Events expected{Event::Damage{1, 2, c.hp - c.left, Source::auto_attack()}};
    if (c.down) expected.push_back(Event::Down{2});
    EXPECT_EQ(events, expected);
    EXPECT_EQ(unit(2).hp, c.left);
    EXPECT_EQ(unit(2).down.has_value(), c.down);
  }
}

TEST_F(RulesTest, HitsOnAChanneller) {
  unit(2).hp = 50.0f;
  start_grit(2, 1.0f);
  combat.damage(1, 2, 0.0f, Source::auto_attack(), 1.5f, events);
  EXPECT_EQ(events, (Events{Event::Damage{1, 2, 0.0f, Source::auto_attack()}}));
  EXPECT_TRUE(unit(2).channel);

  events.clear();
  combat.damage(1, 2, 5.0f, Source::auto_attack(), 1.5f, events);
  EXPECT_EQ(events, (Events{Event::Damage{1, 2, 5.0f, Source::auto_attack()},
                            Event::ChannelEnd{2, grit, true}}));
}

TEST_F(RulesTest, Receivers) {
  unit(1).hp = 50.0f;
  // Aimed at the target with no target: nothing happens.
  apply(Effect{Effect::Damage{5.0f}}, 1, std::nullopt, 1.0f);
  apply(Effect{Effect::Heal{5.0f}}, 1, std::nullopt, 1.0f);
  apply(stun2, 1, std::nullopt, 1.0f);
  apply(Effect{Effect::Charge{28.0f, 1.5f}}, 1, std::nullopt, 1.0f);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(unit(1).charging);
  // To the caster, no target is needed.
  apply(Effect{Effect::Damage{5.0f, Who::Caster}}, 1, std::nullopt, 1.0f);
  apply(Effect{Effect::Heal{20.0f, true, Who::Caster}}, 1, 2, 1.0f);
  EXPECT_EQ(events, (Events{Event::Damage{1, 1, 5.0f, Source::ability(0)},
                            Event::Heal{1, 1, 20.0f, Source::ability(0)}}));
  EXPECT_EQ(unit(1).hp, 65.0f);
  // Ids without a combatant are skipped.
  events.clear();
  apply(Effect{Effect::Damage{5.0f}}, 1, 9, 1.0f);
  apply(Effect{Effect::Heal{5.0f}}, 1, 9, 1.0f);
  apply(Effect{Effect::Charge{28.0f, 1.5f}}, 9, 2, 1.0f);
  EXPECT_TRUE(events.empty());
}

TEST_F(RulesTest, HealsCapAtFullHealth) {
  unit(2).hp = 95.0f;
  apply(Effect{Effect::Heal{30.0f}}, 1, 2, 1.0f);
  apply(Effect{Effect::Heal{30.0f}}, 1, 2, 1.0f);  // already full: no event
  EXPECT_EQ(events, (Events{Event::Heal{1, 2, 5.0f, Source::ability(0)}}));
  EXPECT_EQ(unit(2).hp, 100.0f);
}

TEST_F(RulesTest, NegativeAmountsAreUsedAsWritten) {
  unit(2).hp = 50.0f;
  combat.damage(1, 2, -10.0f, Source::ability(0), 1.0f, events);
  apply(Effect{Effect::Heal{-20.0f}}, 1, 2, 1.0f);
  EXPECT_EQ(events, (Events{Event::Damage{1, 2, -10.0f, Source::ability(0)}}));
  EXPECT_EQ(unit(2).hp, 40.0f);
  EXPECT_FALSE(unit(2).down);
}

// ---------------------------------------------------------------------------
// Channels in the step
// ---------------------------------------------------------------------------

TEST_F(RulesTest, SelfHealChannelTicksAndEnds) {
  unit(1).hp = 50.0f;
  const int start = 600;  // t = 10 s
  start_grit(1, step_time(start));
  EXPECT_TRUE(step(start).empty());  // the starting step covers none of the channel

  const float ends = step_time(start) + 3.0f;
  float healed = 0.0f;
  int n = start + 1;
  for (;; ++n) {
    const Events ev = step(n);
    ASSERT_FALSE(ev.empty()) << "step " << n;
    const auto* heal = ev.front().as<Event::Heal>();
    ASSERT_NE(heal, nullptr) << to_text(ev.front());
    EXPECT_EQ(heal->source, Source::ability(grit));
    EXPECT_LE(heal->amount, 30.0f / 180.0f + 1e-4f);
    if (step_time(n) < ends) {
      EXPECT_NEAR(heal->amount, 30.0f / 180.0f, 1e-3f);
    }
    healed += heal->amount;
    if (ev.size() == 1) continue;
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], (Event{Event::ChannelEnd{1, grit, false}}));
    break;
  }
  // The first step at or after the channel's end time ends it.
  EXPECT_GE(step_time(n), ends);
  EXPECT_LT(step_time(n - 1), ends);
  EXPECT_NEAR(healed, 30.0f, 0.01f);
  EXPECT_NEAR(unit(1).hp, 80.0f, 0.01f);
  EXPECT_FALSE(unit(1).channel);
  // An ended channel gives no cooldown back.
  EXPECT_NEAR(unit(1).cooldown_left(grit, step_time(n)), 42.0f, 0.01f);
  EXPECT_TRUE(step(n + 1).empty());
}

TEST_F(RulesTest, SelfHealEndsOnceFull) {
  unit(1).hp = 95.0f;
  start_grit(1, step_time(0));
  int n = 1;
  Events ev;
  for (; n < 200; ++n) {
    ev = step(n);
    if (ev.size() > 1) break;
  }
  // 5 hp at 1/6 hp a step: full in about the 30th step, which ends the channel.
  EXPECT_NEAR(n, 30, 1);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1], (Event{Event::ChannelEnd{1, grit, false}}));
  EXPECT_EQ(unit(1).hp, 100.0f);
  EXPECT_LE(ev[0].as<Event::Heal>()->amount, 30.0f / 180.0f);
}

TEST_F(RulesTest, MovingOrLockedCutsAChannelShort) {
  unit(1).hp = 50.0f;
  start_grit(1, step_time(0));
  ASSERT_TRUE(step(1).size() == 1);
  world[1].moved = true;
  EXPECT_EQ(step(2), (Events{Event::ChannelEnd{1, grit, true}}));
  EXPECT_EQ(unit(1).cooldown_left(grit, step_time(2)), 0.0f);

  // An aura set without going through an effect still cuts it in the step.
  world[1].moved = false;
  start_grit(1, step_time(120));
  unit(1).auras.push_back({2, step_time(200), AuraKind::Stun});
  EXPECT_EQ(step(121), (Events{Event::ChannelEnd{1, grit, true}}));
}

TEST_F(RulesTest, AurasRunOutAtTheirTime) {
  apply(Effect{Effect::Aura{AuraKind::Stun, 2.0f}}, 1, 2, 10.0f);
  ASSERT_EQ(unit(2).auras.front().until, 12.0f);
  EXPECT_TRUE(step(719).empty());  // 11.983 s
  EXPECT_EQ(step(720), (Events{Event::AuraOff{2, AuraKind::Stun}}));  // 12 s
  EXPECT_TRUE(unit(2).auras.empty());
}

// ---------------------------------------------------------------------------
// Auto attacks
// ---------------------------------------------------------------------------

TEST_F(RulesTest, AutoAttackSwingsStopsAndRestarts) {
  world[1].target = 2;
  world[2].feet = glm::vec3(0.0f, 0.0f, 2.0f + 2.5f);
  combat.set_attacking(1, true, events);
  EXPECT_EQ(events, (Events{Event::AutoAttack{1, true}}));
  const Event swing = Event::Damage{1, 2, 10.0f, Source::auto_attack()};

  EXPECT_EQ(step(60), (Events{swing}));  // at once
  // The next swing comes in the first step at or after 2 s later.
  const float due = step_time(60) + 2.0f;
  int n = 61;
  for (; step_time(n) < due; ++n) ASSERT_TRUE(step(n).empty()) << n;
  EXPECT_EQ(step(n), (Events{swing}));
  EXPECT_EQ(n, 180);

  // Out of reach: no swing, still on.
  world[2].feet.z = 2.0f + 3.5f;
  for (n = 181; n <= 400; ++n) ASSERT_TRUE(step(n).empty()) << n;
  EXPECT_TRUE(unit(1).attacking);
  // Back at the edge of reach: swings at once.
  world[2].feet.z = 2.0f + 3.0f;
  EXPECT_EQ(step(401), (Events{swing}));

  // Target down: switched off at the next visit.
  unit(2).hp = 10.0f;
  EXPECT_EQ(step(540), (Events{swing, Event::Down{2}}));
  EXPECT_EQ(step(541), (Events{Event::AutoAttack{1, false}}));
  EXPECT_TRUE(step(542).empty());

  // Switched on again, it swings at the respawned target.
  events.clear();
  combat.set_attacking(1, true, events);
  EXPECT_EQ(events, (Events{Event::AutoAttack{1, true}}));
  EXPECT_EQ(step(540 + 610), (Events{Event::Up{2}, swing}));
}

TEST_F(RulesTest, AutoAttackStopsWithoutAValidTarget) {
  const struct {
    const char* what;
    std::function<void(RulesTest&)> change;
  } rows[] = {
      {"no target", [](RulesTest& t) { t.world[1].target.reset(); }},
      {"target left", [](RulesTest& t) {
         t.combat.leave(2);
         t.world.remove(2);
       }},
      {"target without position", [](RulesTest& t) { t.world.remove(2); }},
      {"ally", [](RulesTest& t) { t.world[1].target = 3; }},
      {"itself", [](RulesTest& t) { t.world[1].target = 1; }},
      {"attacker down", [](RulesTest& t) { t.unit(1).down = 99.0f; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    combat = server_combat();
    world = FakeWorld();
    SetUp();
    world[1].target = 2;
    combat.combatants[1].attacking = true;
    combat.combatants[1].swing_at = 1000.0f;  // no swing gets in the way
    ASSERT_TRUE(step(1).empty());
    row.change(*this);
    EXPECT_EQ(step(2), (Events{Event::AutoAttack{1, false}}));
    EXPECT_FALSE(unit(1).attacking);
  }
}

TEST_F(RulesTest, StunnedAttackerWaits) {
  world[1].target = 2;
  combat.set_attacking(1, true, events);
  ASSERT_EQ(step(60).size(), 1u);  // swing at 1 s; the next is due at 3 s
  apply(stun2, 2, 1, 2.5f);          // stunned until 4.5 s
  int n = 61;
  Events ev;
  while ((ev = step(n)).empty()) ASSERT_LT(++n, 400);
  // The swing waits for the stun and comes in the step that removes it.
  EXPECT_GE(step_time(n), 4.5f);
  EXPECT_LT(step_time(n - 1), 4.5f);
  EXPECT_EQ(ev, (Events{Event::AuraOff{1, AuraKind::Stun},
                        Event::Damage{1, 2, 10.0f, Source::auto_attack()}}));
  EXPECT_TRUE(unit(1).attacking);
}

TEST_F(RulesTest, NoAutoAttackInTheClassMeansNoSwing) {
  Catalog catalog = warrior_catalog();
  catalog.classes[0].auto_attack.reset();
  combat.set_catalog(catalog);
  world[1].target = 2;
  combat.set_attacking(1, true, events);
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(step(n).empty());
  EXPECT_TRUE(unit(1).attacking);
}

// ---------------------------------------------------------------------------
// Order, respawn
// ---------------------------------------------------------------------------

TEST_F(RulesTest, EventsFollowUnitsAndPasses) {
  // Units 3 (blue, z = 6) and 7 (orange, z = 4) face each other 2 m apart.
  combat.leave(4);
  world.remove(4);
  combat.join(7, 0, 1);
  world[7].feet = glm::vec3(0.0f, 0.0f, 4.0f);
  world[3].yaw = std::numbers::pi_v<float>;
  world[3].target = 7;
  world[7].target = 3;
  // 3 channels a heal; 7 has a stun running out; both attack each other.
  unit(3).hp = 50.0f;
  start_grit(3, 0.0f);
  unit(3).attacking = true;
  unit(7).attacking = true;
  unit(7).auras.push_back({1, 0.5f, AuraKind::Stun});

  const Events ev = step(30);  // 0.5 s
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_NE(ev[0].as<Event::Heal>(), nullptr) << to_text(ev[0]);              // pass 1, unit 3
  EXPECT_EQ(ev[1], (Event{Event::AuraOff{7, AuraKind::Stun}}));                 // pass 1, unit 7
  EXPECT_EQ(ev[2], (Event{Event::Damage{3, 7, 10.0f, Source::auto_attack()}}));  // pass 2, unit 3
  EXPECT_EQ(ev[3], (Event{Event::Damage{7, 3, 10.0f, Source::auto_attack()}}));  // pass 2, unit 7
  EXPECT_EQ(ev[4], (Event{Event::ChannelEnd{3, grit, true}}));                 // ...which cut 3's channel
}

TEST_F(RulesTest, Respawn) {
  unit(2).hp = 5.0f;
  unit(2).attacking = true;
  unit(2).charging = Charging{1, 28.0f, 1.5f, 100.0f};
  unit(2).cooldowns = {0.0f, 50.0f, 50.0f, 50.0f};
  combat.damage(1, 2, 25.0f, Source::ability(0), step_time(60), events);
  const float back = step_time(60) + 10.0f;
  ASSERT_EQ(unit(2).down, back);

  // While down it has nothing to report but the end of its auto attack.
  EXPECT_EQ(step(61), (Events{Event::AutoAttack{2, false}}));
  int n = 62;
  for (; step_time(n) < back; ++n) ASSERT_TRUE(step(n).empty()) << n;
  EXPECT_EQ(step(n), (Events{Event::Up{2}}));
  EXPECT_EQ(n, 660);
  EXPECT_EQ(unit(2), Combatant::fresh(combat.catalog, 0, 1));  // no charge, ready, full health
  EXPECT_TRUE(step(n + 1).empty());
}

TEST_F(RulesTest, RespawnClearsAChargeAndAutoAttackSilently) {
  unit(2).down = 1.0f;
  unit(2).hp = 0.0f;
  unit(2).attacking = true;
  unit(2).charging = Charging{1, 28.0f, 1.5f, 100.0f};
  world[2].target = 1;
  EXPECT_EQ(step(60), (Events{Event::Up{2}}));
  EXPECT_FALSE(unit(2).attacking);
  EXPECT_FALSE(unit(2).charging);
}

// ---------------------------------------------------------------------------
// Charges and restraint
// ---------------------------------------------------------------------------

class ChargeTest : public RulesTest {
 public:
  void SetUp() override {
    RulesTest::SetUp();
    apply(Effect{Effect::Charge{28.0f, 1.5f}}, 1, 2, 1.0f);  // gives up at 3 s
    ASSERT_TRUE(events.empty());
  }
  std::optional<player::Rush> input(float now) {
    return combat.charge_input(1, now, positions, events);
  }
  std::optional<glm::vec3> position(uint64_t id) const { return world.feet(id); }

  PositionLookup positions = [this](uint64_t id) { return position(id); };
};

TEST_F(ChargeTest, AimsAtTheTarget) {
  const auto rush = input(1.5f);
  ASSERT_TRUE(rush);
  EXPECT_EQ(*rush, (player::Rush{.target = world[2].feet, .speed = 28.0f, .stop_distance = 1.5f}));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(input(2.99f));
}

TEST_F(ChargeTest, EndsForEachReason) {
  const struct {
    const char* what;
    std::function<void(ChargeTest&)> change;
    float now;
    ChargeEnd reason;
  } rows[] = {
      {"target has no position", [](ChargeTest& t) { t.world.remove(2); }, 1.5f,
       ChargeEnd::TargetLost},
      {"target left", [](ChargeTest& t) { t.combat.leave(2); }, 1.5f, ChargeEnd::TargetLost},
      {"target down", [](ChargeTest& t) { t.unit(2).down = 50.0f; }, 1.5f, ChargeEnd::TargetLost},
      {"charger down", [](ChargeTest& t) { t.unit(1).down = 50.0f; }, 1.5f, ChargeEnd::TargetLost},
      {"stunned with target down",
       [](ChargeTest& t) {
         t.unit(1).auras.push_back({2, 9.0f, AuraKind::Stun});
         t.unit(2).down = 50.0f;
       },
       1.5f, ChargeEnd::TargetLost},
      {"stunned", [](ChargeTest& t) { t.unit(1).auras.push_back({2, 9.0f, AuraKind::Stun}); }, 1.5f,
       ChargeEnd::Stunned},
      {"stunned past the time", [](ChargeTest& t) { t.unit(1).auras.push_back({2, 9.0f, AuraKind::Stun}); },
       5.0f, ChargeEnd::Stunned},
      {"time up", [](ChargeTest&) {}, 3.0f, ChargeEnd::Timeout},
      {"long after", [](ChargeTest&) {}, 7.0f, ChargeEnd::Timeout},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    combat = server_combat();
    world = FakeWorld();
    events.clear();
    SetUp();
    row.change(*this);
    EXPECT_FALSE(input(row.now));
    EXPECT_EQ(events, (Events{Event::ChargeEnd{1, row.reason}}));
    EXPECT_FALSE(unit(1).charging);
    EXPECT_FALSE(input(row.now));  // over: nothing more
    EXPECT_EQ(events.size(), 1u);
  }
}

TEST_F(ChargeTest, ServerJudgedEnds) {
  for (const ChargeEnd reason :
       {ChargeEnd::Arrived, ChargeEnd::Wall, ChargeEnd::Ledge, ChargeEnd::Water}) {
    events.clear();
    apply(Effect{Effect::Charge{28.0f, 1.5f}}, 1, 2, 1.0f);
    combat.end_charge(1, reason, events);
    combat.end_charge(1, reason, events);  // a second end has nothing to end
    EXPECT_EQ(events, (Events{Event::ChargeEnd{1, reason}}));
    EXPECT_FALSE(input(1.5f));
  }
  combat.end_charge(9, ChargeEnd::Wall, events);  // no such unit
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ChargeTest, NewChargeReplacesTheOldOneSilently) {
  apply(Effect{Effect::Charge{10.0f, 2.0f}}, 1, 3, 2.5f);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(unit(1).charging, (Charging{3, 10.0f, 2.0f, 4.5f}));
  EXPECT_TRUE(input(4.0f));
}

TEST_F(RulesTest, RestrainEmptiesMovementButKeepsFacing) {
  const player::MoveInput full{.keys = {true, true, true, true},
                               .yaw = 1.25f,
                               .jump = true,
                               .rise = true,
                               .dive = true,
                               .pitch = -0.5f,
                               .rush = player::Rush{glm::vec3(1.0f), 28.0f, 1.5f}};
  player::MoveInput free_input = full;
  combat.restrain(1, 1.0f, free_input);
  EXPECT_EQ(free_input, full);

  const player::MoveInput still{.keys = {},
                                .yaw = 1.25f,
                                .jump = false,
                                .rise = false,
                                .dive = false,
                                .pitch = -0.5f,
                                .rush = std::nullopt};
  unit(1).auras.push_back({2, 2.0f, AuraKind::Stun});
  player::MoveInput stunned = full;
  combat.restrain(1, 1.0f, stunned);
  EXPECT_EQ(stunned, still);
  player::MoveInput after = full;
  combat.restrain(1, 2.0f, after);  // the aura has run out
  EXPECT_EQ(after, full);

  unit(1).auras.clear();
  unit(1).down = 5.0f;
  player::MoveInput down = full;
  combat.restrain(1, 9.0f, down);  // down until the step respawns it
  EXPECT_EQ(down, still);

  player::MoveInput unknown = full;
  combat.restrain(9, 1.0f, unknown);
  EXPECT_EQ(unknown, full);
}

// ---------------------------------------------------------------------------
// Membership and catalog refits
// ---------------------------------------------------------------------------

TEST_F(RulesTest, JoinReplacesAndLeaveRemoves) {
  unit(1).hp = 3.0f;
  unit(1).attacking = true;
  combat.join(1, 0, 1);
  EXPECT_EQ(unit(1), Combatant::fresh(combat.catalog, 0, 1));
  combat.leave(1);
  combat.leave(1);
  EXPECT_FALSE(combat.find(1));
  Events ev;
  EXPECT_EQ(combat.cast(1, strike, 2, 0.0f, false, world, ev).error(), Refusal::Downed);
}

TEST_F(RulesTest, SetCatalogRefits) {
  Catalog lower = warrior_catalog();
  lower.classes[0].max_hp = 80.0f;
  lower.classes[0].abilities.pop_back();  // three slots
  unit(2).hp = 50.0f;
  unit(1).cooldowns = {1.0f, 2.0f, 3.0f, 4.0f};
  unit(1).attacking = true;
  unit(1).auras.push_back({2, 9.0f, AuraKind::Stun});
  combat.set_catalog(lower);
  EXPECT_EQ(unit(1).hp, 80.0f);
  EXPECT_EQ(unit(1).max_hp, 80.0f);
  EXPECT_EQ(unit(2).hp, 50.0f);
  EXPECT_EQ(unit(1).cooldowns, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_TRUE(unit(1).attacking);
  EXPECT_EQ(unit(1).auras.size(), 1u);

  Catalog higher = warrior_catalog();
  higher.classes[0].max_hp = 120.0f;
  higher.classes[0].abilities.push_back("strike");  // five slots
  combat.set_catalog(higher);
  EXPECT_EQ(unit(2).hp, 50.0f);
  EXPECT_EQ(unit(2).max_hp, 120.0f);
  EXPECT_EQ(unit(1).hp, 80.0f);
  EXPECT_EQ(unit(1).cooldowns, (std::vector<float>{1.0f, 2.0f, 3.0f, 0.0f, 0.0f}));
  EXPECT_EQ(combat.catalog, higher);
}

TEST_F(RulesTest, ChannelWhoseSlotChangedWaits) {
  unit(1).hp = 50.0f;
  start_grit(1, step_time(0));
  Catalog changed = warrior_catalog();
  changed.abilities[grit].cast = CastTime{CastTime::Instant{}};
  combat.set_catalog(changed);
  for (int n = 1; n < 400; ++n) ASSERT_TRUE(step(n).empty()) << n;  // no ticks, no end by time
  EXPECT_TRUE(unit(1).channel);
  world[1].moved = true;
  EXPECT_EQ(step(400), (Events{Event::ChannelEnd{1, grit, true}}));
}

// A catalog with fewer classes moves a unit of a vanished class onto the last
// class, so respawns, auto attacks and slots never read past the list.
TEST_F(RulesTest, ClassBeyondTheListAfterSetCatalog) {
  Catalog two = warrior_catalog();
  ClassDef mage{"mage", "Mage", 60.0f, {"grit"}, AutoAttack{4.0f, 1.0f, 20.0f}};
  two.classes.push_back(mage);
  combat.set_catalog(two);
  combat.join(5, 1, 0);
  world[5].feet = glm::vec3(0.0f, 0.0f, 9.0f);
  world[5].target = 2;
  EXPECT_EQ(unit(5).max_hp, 60.0f);
  EXPECT_EQ(unit(5).cooldowns.size(), 1u);

  Catalog one = warrior_catalog();
  one.classes[0].auto_attack = AutoAttack{7.0f, 1.0f, 30.0f};
  combat.set_catalog(one);
  EXPECT_EQ(unit(5).class_index, 0u);
  EXPECT_EQ(unit(5).max_hp, 100.0f);
  EXPECT_EQ(unit(5).hp, 60.0f);
  EXPECT_EQ(unit(5).cooldowns.size(), 4u);

  // Every path that reads the class by index still works.
  Events ev;
  combat.set_attacking(5, true, ev);
  world[5].yaw = std::numbers::pi_v<float>;  // face 2, which stands at z = 4
  EXPECT_EQ(step(1).back(), (Event{Event::Damage{5, 2, 7.0f, Source::auto_attack()}}));
  EXPECT_EQ(combat.cast(5, strike, 2, 1.0f, false, world, ev).error(), Refusal::OutOfRange);
  unit(5).hp = 1.0f;
  combat.damage(2, 5, 5.0f, Source::auto_attack(), 1.0f, ev);
  ASSERT_TRUE(unit(5).down);
  EXPECT_EQ(step(660).front(), (Event{Event::Up{5}}));
  EXPECT_EQ(unit(5), Combatant::fresh(combat.catalog, 0, 0));

  // A class index past the list given to join reads the last class too.
  combat.join(6, 99, 1);
  EXPECT_EQ(unit(6).class_index, 0u);
  EXPECT_EQ(unit(6).max_hp, 100.0f);
}

// A catalog without classes cannot come from the reader, but installing one
// must not make any operation read outside the class list.
TEST_F(RulesTest, CatalogWithoutClassesIsHarmless) {
  Catalog none = warrior_catalog();
  none.classes.clear();
  unit(1).attacking = true;
  world[1].target = 2;
  unit(2).down = 0.5f;
  combat.set_catalog(none);
  Events ev;
  EXPECT_EQ(combat.cast(1, strike, 2, 1.0f, false, world, ev).error(), Refusal::NotReady);
  combat.update(1.0f, dt, world, ev);  // respawns 2, auto attack finds no class
  EXPECT_EQ(ev, (Events{Event::Up{2}}));
  EXPECT_EQ(unit(2).max_hp, 0.0f);
  combat.join(9, 0, 0);
  EXPECT_TRUE(combat.find(9));
}

// While the step walks the units, the effects of one change others: here unit
// 1's channel drains unit 2 to death in pass 1, before 2's own visit. Unit 2
// then has nothing left to tick, and its auto attack stops in pass 2.
TEST_F(RulesTest, StepSeesChangesMadeToLaterUnits) {
  Catalog drain = warrior_catalog();
  drain.abilities[grit].target = Targeting::Enemy;
  drain.abilities[grit].range = 5.0f;
  drain.abilities[grit].requires_.clear();
  drain.abilities[grit].effects = {Effect{Effect::Damage{600.0f}}};  // 3.33 a step
  combat.set_catalog(drain);
  Events ev;
  ASSERT_TRUE(combat.cast(1, grit, 2, 0.0f, false, world, ev));
  ASSERT_TRUE(combat.cast(2, grit, 3, 0.0f, false, world, ev));
  unit(1).attacking = false;
  unit(2).hp = 3.0f;
  unit(2).attacking = true;
  world[2].target = 3;

  EXPECT_EQ(step(1), (Events{Event::Damage{1, 2, 3.0f, Source::ability(grit)}, Event::Down{2},
                             Event::AutoAttack{2, false}}));
  EXPECT_TRUE(unit(2).down);
  EXPECT_FALSE(unit(2).channel);
  EXPECT_TRUE(unit(1).channel);
  // The victim is gone; the drain goes on hitting nothing.
  EXPECT_TRUE(step(2).empty());
}

TEST_F(RulesTest, ChannelSlicesScaleByTheirOwnAbilitysSeconds) {
  // A 2 s channel healing 60 beside the shipped 3 s one: 60 / 2 / 60 a step.
  Catalog catalog = warrior_catalog();
  AbilityDef mend = ability("mend", Targeting::None, std::nullopt,
                            {Effect{Effect::Heal{60.0f, false, Who::Caster}}});
  mend.cast = CastTime{CastTime::Channel{2.0f}};
  catalog.abilities.push_back(mend);
  catalog.classes[0].abilities.push_back("mend");
  combat.set_catalog(catalog);
  unit(1).hp = 10.0f;
  Events ev;
  ASSERT_TRUE(combat.cast(1, 4, std::nullopt, step_time(60), false, world, ev));
  ev = step(61);
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_NE(ev[0].as<Event::Heal>(), nullptr);
  EXPECT_NEAR(ev[0].as<Event::Heal>()->amount, 0.5f, 1e-4f);
}

TEST_F(RulesTest, AuraDurationsAndChargesAreNeverScaled) {
  combat.apply(stun2, 1, 2, 0.25f, Source::ability(0), 5.0f, events);
  EXPECT_EQ(events, (Events{Event::AuraOn{2, AuraKind::Stun, 2.0f, 1}}));
  EXPECT_EQ(unit(2).auras, (std::vector<Aura>{{1, 7.0f, AuraKind::Stun}}));
  combat.apply(Effect{Effect::Charge{28.0f, 1.5f}}, 3, 4, 0.25f, Source::ability(1), 5.0f, events);
  EXPECT_EQ(unit(3).charging, (Charging{4, 28.0f, 1.5f, 7.0f}));
}

TEST_F(RulesTest, AChargeNeedsOnlyACasterAndATargetId) {
  // A target without a combatant still starts it: the charge's own input
  // ends it as lost.
  apply(Effect{Effect::Charge{28.0f, 1.5f}}, 1, 99, 1.0f);
  EXPECT_EQ(unit(1).charging, (Charging{99, 28.0f, 1.5f, 3.0f}));
  apply(Effect{Effect::Charge{28.0f, 1.5f}}, 2, std::nullopt, 1.0f);
  EXPECT_FALSE(unit(2).charging);
  apply(Effect{Effect::Charge{28.0f, 1.5f}}, 98, 1, 1.0f);
  EXPECT_EQ(combat.combatants.count(98), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(RulesTest, AutoAttackSwingsOnlyInsideTheArcWithoutLeewayAndAtItsTime) {
  // Unit 2 is 2 m from unit 1 at an angle off its nose; the shipped arc is
  // 120 degrees (60 each side) and the server's 10 degree leeway is for
  // casts only.
  world[1].target = 2;
  combat.set_attacking(1, true, events);
  const struct {
    float degrees;
    bool swings;
  } rows[] = {{55.0f, true}, {65.0f, false}, {120.0f, false}};
  int n = 600;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.degrees);
    const float a = row.degrees * std::numbers::pi_v<float> / 180.0f;
    world[2].feet = world[1].feet + 2.0f * glm::vec3(std::sin(a), 0.0f, std::cos(a));
    n += 300;
    unit(1).swing_at = step_time(n);  // due exactly now
    const Events ev = step(n);
    EXPECT_EQ(ev.size(), row.swings ? 1u : 0u);
    EXPECT_TRUE(unit(1).attacking);
  }
}

TEST_F(RulesTest, ChangingTheCatalogLeavesRunningStateAlone) {
  unit(1).hp = 50.0f;
  start_grit(1, 1.0f);
  apply(Effect{Effect::Charge{28.0f, 1.5f}}, 2, 1, 1.0f);
  unit(3).hp = 1.0f;
  combat.damage(4, 3, 5.0f, Source::auto_attack(), 1.0f, events);
  unit(4).swing_at = 4.25f;
  const Combat before = combat;
  Catalog next = warrior_catalog();
  next.classes[0].name = "Knight";
  combat.set_catalog(next);
  for (const uint64_t id : {1, 2, 3, 4}) {
    SCOPED_TRACE(id);
    const Combatant& was = before.combatants.at(id);
    EXPECT_EQ(unit(id).channel, was.channel);
    EXPECT_EQ(unit(id).charging, was.charging);
    EXPECT_EQ(unit(id).down, was.down);
    EXPECT_EQ(unit(id).swing_at, was.swing_at);
  }
  EXPECT_TRUE(unit(1).channel);
  EXPECT_TRUE(unit(2).charging);
  EXPECT_TRUE(unit(3).down);
}

}  // namespace
