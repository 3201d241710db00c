/*
 * Tests the ability bar, which predicts on the client what a key press will do. The first part
 * runs the same scene through the bar and through the server's combat rules and compares the
 * verdicts. The rest drives a bar directly: a press starts, queues or is refused, later updates
 * fire or drop the queued press and end channels, and the state calls report what a slot shows.
 * Time is passed in by hand, so each test sets up its own moments, and calls on one bar must come
 * in time order.
 */
#include "client/fight/abilities.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "game/tests/fake_world.hpp"

namespace {

using abilities::Bar;
using abilities::PressResult;
using abilities::SlotState;
using combat::Catalog;
using combat::Refusal;
using combat::TargetInfo;

// The shipped catalog: strike (3 m, no cooldown), charge (8-25 m, 3 s),
// stun (3 m, 20 s), grit (3 s channel, 45 s, needs missing health); gcd 1 s.
constexpr std::size_t strike = 0, charge = 1, stun = 2, grit = 3;

// A living enemy 2 m ahead: inside the 3 m of strike and stun, but nearer than the 8 m charge
// needs.
const TargetInfo enemy_near{false, true, 2.0f, true};

PressResult code(Refusal::Reason r) { return PressResult::refused(r); }
constexpr PressResult started{PressResult::Started};
constexpr PressResult queued{PressResult::Queued};

// ---------------------------------------------------------------------------
// The bar judges as the server does
// ---------------------------------------------------------------------------

// The caster stands at the origin facing +z; the target stands `distance` away,
// `degrees` off its nose. Both sides see the same combat state and clock; the
// bar's target measure is the one the server makes without leeway.
struct Scene {
  float distance;
  // Positive angles turn from +z towards +x.
  float degrees;
  bool target_ally;
  bool target_down;
  bool moving;
  // The caster's health. Grit is refused at 100 and allowed at 40.
  float hp;
  float slot_ready_at;  // the pressed slot's cooldown end
  float gcd_until;
  bool channel;
  // End time of a stun on the caster; none means no stun.
  std::optional<float> aura_until;
  bool down;
};

// Builds one scene on a server, copies the caster into a bar and presses the same slot on both.
// With leeway the check runs one way only: whatever the bar starts, the server must accept. With
// no leeway the verdicts must match.
void agree(const Scene& s, std::size_t slot, float now, float leeway_m, float leeway_deg) {
  combat::Combat server{Catalog::builtin(), {}, leeway_m, leeway_deg};
  server.join(1, 0, 0);
  server.join(2, 0, s.target_ally ? 0 : 1);
  combat_fake::FakeWorld world;
  const float rad = s.degrees * std::numbers::pi_v<float> / 180.0f;
  world[1].feet = {0.0f, 0.0f, 0.0f};
  world[1].moved = s.moving;
  world[2].feet = {s.distance * std::sin(rad), 0.0f, s.distance * std::cos(rad)};

  combat::Combatant& caster = *server.find(1);
  caster.hp = s.hp;
  caster.cooldowns[slot] = s.slot_ready_at;
  caster.gcd_until = s.gcd_until;
  // The channel spans one second either side of `now`, so it is running at the moment of the
  // press.
  if (s.channel) caster.channel = combat::Channel{std::nullopt, now - 1.0f, now + 1.0f, 3};
  if (s.aura_until) caster.auras.push_back({2, *s.aura_until, combat::AuraKind::Stun});
  if (s.down) caster.down = now + 5.0f;
  if (s.target_down) server.find(2)->down = now + 5.0f;

  Bar bar(Catalog::builtin(), 0);
  // Copied once the whole scene is set and before the server casts, so both sides judge the same
  // state.
  bar.unit = caster;
  const std::optional<TargetInfo> info = server.target_info(1, 2, world);
  // A queue window of 0 keeps a press that comes too early from being queued, which would have no
  // counterpart among the server's verdicts.
  const PressResult client = bar.press(slot, now, info, std::nullopt, s.moving, 0.0f);

  combat::Events events;
  const combat::CastResult judged = server.cast(1, slot, 2, now, s.moving, world, events);
  // A press the bar refuses is not checked here, because the server's leeway may let it through.
  if (client.started()) {
    EXPECT_TRUE(judged) << "server refused " << judged.error().name();
  }
  if (leeway_m == 0.0f && leeway_deg == 0.0f) {
    // Without leeway the two verdicts are the same, but for the one refusal
    // the bar reports first (a downed unit is told it can't act).
    const PressResult expect = judged ? started
                               : judged.error() == Refusal::Downed
                                   ? code(Refusal::CantAct)
                                   : PressResult::refused(judged.error());
    EXPECT_EQ(client.code, expect.code);
  }
}

TEST(BarAgreesWithServer, EveryAcceptedPressIsAcceptedByTheServer) {
  const float now = 100.0f;
  int cases = 0;
  for (std::size_t slot : {strike, charge, stun, grit}) {
    // The values straddle the range limits: 3.0 and 3.01 for strike and stun, 7.9 and 8.0 for
    // charge's near limit, 25.0 and 25.5 for its far one. 3.9, 7.9 and 25.5 miss by less than the
    // 1 m leeway, while 27 misses by more.
    for (float distance : {0.5f, 2.9f, 3.0f, 3.01f, 3.9f, 7.9f, 8.0f, 12.0f, 25.0f, 25.5f, 27.0f}) {
      for (float degrees : {0.0f, 59.0f, 61.0f, 69.0f, 90.0f, 180.0f}) {
        for (int variant = 0; variant < 12; ++variant) {
          // Variant 0 is this baseline: a living enemy, a standing caster at full health, and
          // nothing on cooldown. Each variant below changes it in one respect.
          Scene s{distance, degrees, false, false, false, 100.0f, 0.0f, 0.0f, false, {}, false};
          switch (variant) {
            case 1: s.target_ally = true; break;
            case 2: s.target_down = true; break;
            // Hurt as well as moving, so that full health is not what refuses grit.
            case 3: s.moving = true; s.hp = 40.0f; break;
            case 4: s.hp = 40.0f; break;
            // Still a distinct float at this size: neighbouring values near 100 are less than
            // 0.00001 apart.
            case 5: s.slot_ready_at = now + 0.001f; break;
            case 6: s.slot_ready_at = now; break;  // ready exactly now
            case 7: s.gcd_until = now + 0.5f; break;
            case 8: s.gcd_until = now; break;
            case 9: s.channel = true; break;
            case 10: s.aura_until = now + 1.0f; break;
            case 11: s.down = true; break;
            default: break;
          }
          SCOPED_TRACE(::testing::Message() << "slot " << slot << " at " << distance << " m, "
                                            << degrees << " deg, variant " << variant);
          // The same scene runs twice, first for the one-way promise under leeway, then for exact
          // agreement without it.
          agree(s, slot, now, 1.0f, 10.0f);
          agree(s, slot, now, 0.0f, 0.0f);
          ++cases;
        }
      }
    }
  }
  // 4 slots × 11 distances × 6 angles × 12 variants make 3168 cases; the check notices if a list
  // is cut down by accident.
  EXPECT_GT(cases, 3000);
}

TEST(BarDeathTest, ASlotOutsideTheCatalogIsAFatalError) {
  const Bar bar(Catalog::builtin(), 0);
  // Stopped with its text, never read past the catalog's slots.
  EXPECT_DEATH((void)bar.def(99), "slots come from the catalog");
}

// ---------------------------------------------------------------------------
// Presses and queueing
// ---------------------------------------------------------------------------

TEST(BarPress, StartsCooldownGlobalCooldownAndChannel) {
  Bar bar(Catalog::builtin(), 0);
  // An old interruption mark is planted here so the test can see the successful press clear it.
  bar.interrupted = std::pair<std::size_t, float>{3, 1.0f};
  EXPECT_EQ(bar.press(stun, 10.0f, enemy_near, std::nullopt, false, 0.3f), started);
  // Stun pressed at 10 with a 20 s cooldown is ready at 30, and the 1 s global cooldown ends at
  // 11.
  EXPECT_EQ(bar.unit.cooldowns[stun], 30.0f);
  EXPECT_EQ(bar.unit.gcd_until, 11.0f);
  EXPECT_FALSE(bar.interrupted);

  bar.unit.hp = 50.0f;
  bar.unit.gcd_until = 0.0f;
  EXPECT_EQ(bar.press(grit, 20.0f, std::nullopt, std::nullopt, false, 0.3f), started);
  ASSERT_TRUE(bar.unit.channel);
  // The channel runs 3 s from the press, from 20 to 23.
  EXPECT_EQ(*bar.unit.channel, (combat::Channel{std::nullopt, 20.0f, 23.0f, 3}));
}

TEST(BarPress, QueuesDuringTheGlobalCooldownOnlyWithinTheWindow) {
  struct Case {
    float now;
    PressResult expect;
    float window = 0.3f;
  };
  // The global cooldown ends at 11; a wait equal to the window queues (both
  // exact in binary: 11 - 10.75 = 0.25).
  for (const Case c : {Case{10.6f, code(Refusal::NotReady)}, Case{10.75f, queued},
                       Case{10.95f, queued}, Case{10.75f, queued, 0.25f},
                       Case{10.75f, code(Refusal::NotReady), 0.125f}}) {
    SCOPED_TRACE(testing::Message() << c.now << " s, window " << c.window);
    Bar bar(Catalog::builtin(), 0);
    ASSERT_EQ(bar.press(strike, 10.0f, enemy_near, std::nullopt, false, 0.3f), started);
    // The first press set the global cooldown to end at 11. Against the 0.3 s window, 10.6 leaves
    // 0.4 s and is refused, while 10.95 leaves 0.05 s and queues. At 10.75 the 0.25 s left is too
    // long for the 0.125 s window.
    EXPECT_EQ(bar.press(strike, c.now, enemy_near, std::nullopt, false, c.window), c.expect);
    if (!c.expect.queued()) {
      EXPECT_FALSE(bar.queued);
      continue;
    }
    EXPECT_EQ(bar.queued, strike);
    // Still waiting just before the end; fires in the first update after it.
    EXPECT_FALSE(bar.update(10.99f, enemy_near, std::nullopt, false).started);
    EXPECT_EQ(bar.queued, strike);
    const abilities::Stepped step = bar.update(11.0f, enemy_near, std::nullopt, false);
    EXPECT_EQ(step.started, strike);
    EXPECT_FALSE(bar.queued);
    // Counted from the update that fired the press, 11 + 1, and not from the moment the key went
    // down.
    EXPECT_EQ(bar.unit.gcd_until, 12.0f);
  }
}

TEST(BarPress, QueueWaitsForTheLongestOfCooldownGcdAndChannel) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.hp = 50.0f;
  ASSERT_EQ(bar.press(grit, 10.0f, std::nullopt, std::nullopt, false, 0.3f), started);
  // Strike waits for the channel (ends at 13), not only the gcd (ends at 11).
  EXPECT_EQ(bar.press(strike, 12.6f, enemy_near, std::nullopt, false, 0.3f),
            code(Refusal::NotReady));
  // 0.2 s before the channel's end at 13, inside the window; the refused press at 12.6 was 0.4 s
  // early.
  EXPECT_EQ(bar.press(strike, 12.8f, enemy_near, std::nullopt, false, 0.3f), queued);
  // A newer queued press replaces the older one.
  bar.unit.cooldowns[stun] = 12.9f;
  // Stun's own cooldown ends at 12.9, but the channel still holds it until 13, so the wait is 0.2
  // s.
  EXPECT_EQ(bar.press(stun, 12.8f, enemy_near, std::nullopt, false, 0.3f), queued);
  // The bar holds a single queued slot, so strike is gone.
  EXPECT_EQ(bar.queued, stun);
}

TEST(BarPress, QueuedPressIsDroppedOnAnyOtherRefusalAndWhenLocked) {
  Bar bar(Catalog::builtin(), 0);
  ASSERT_EQ(bar.press(strike, 10.0f, enemy_near, std::nullopt, false, 0.3f), started);
  ASSERT_EQ(bar.press(strike, 10.8f, enemy_near, std::nullopt, false, 0.3f), queued);
  // The target walked out of range: dropped without a word.
  TargetInfo far = enemy_near;
  // Beyond strike's 3 m, so the press is refused for range once the global cooldown no longer
  // holds it.
  far.distance = 5.0f;
  const abilities::Stepped step = bar.update(11.0f, far, std::nullopt, false);
  EXPECT_FALSE(step.started);
  EXPECT_FALSE(bar.queued);

  // Due while a climb runs: dropped, nothing started.
  ASSERT_EQ(bar.press(strike, 11.1f, enemy_near, std::nullopt, false, 0.3f), started);
  ASSERT_EQ(bar.press(strike, 11.9f, enemy_near, std::nullopt, false, 0.3f), queued);
  // The third argument is the climb's remaining time, 0.5 s here. The global cooldown ended at
  // 12.1, so the climb is the only thing in the way.
  EXPECT_FALSE(bar.update(12.1f, enemy_near, 0.5f, false).started);
  EXPECT_FALSE(bar.queued);
  // Still the end set by the press at 11.1; a queued strike that had fired would have moved it to
  // 13.1.
  EXPECT_EQ(bar.unit.gcd_until, 12.1f);
}

TEST(BarPress, LockedComesBeforeTheCheck) {
  struct Case {
    const char* what;
    // `down` and `aura_until` are end times on the clock, while `busy` is a remaining duration.
    std::optional<float> down;
    std::optional<float> aura_until;
    std::optional<float> busy;
  };
  for (const Case& c : {Case{"down", 20.0f, {}, {}}, Case{"stunned", {}, 12.0f, {}},
                        Case{"climbing", {}, {}, 0.05f}}) {
    SCOPED_TRACE(c.what);
    Bar bar(Catalog::builtin(), 0);
    bar.unit.down = c.down;
    if (c.aura_until) bar.unit.auras.push_back({2, *c.aura_until, combat::AuraKind::Stun});
    // The target is valid and nothing is on cooldown, so the lock alone decides. The climb has
    // only 0.05 s left, less than the 0.3 s window, and the press is still refused instead of
    // queued.
    EXPECT_EQ(bar.press(strike, 10.0f, enemy_near, c.busy, false, 0.3f), code(Refusal::CantAct));
    // A refused press must not start the global cooldown.
    EXPECT_EQ(bar.unit.gcd_until, 0.0f);
  }
}

// ---------------------------------------------------------------------------
// The step: channels, auras, ready marks
// ---------------------------------------------------------------------------

TEST(BarUpdate, WalkingCutsTheChannelAndRefundsIt) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.hp = 50.0f;
  ASSERT_EQ(bar.press(grit, 10.0f, std::nullopt, std::nullopt, false, 0.3f), started);
  // Standing still halfway through the first second leaves the channel running, which shows that
  // the movement flag below is what cuts it.
  EXPECT_FALSE(bar.update(10.5f, std::nullopt, std::nullopt, false).interrupted);
  const abilities::Stepped step = bar.update(11.0f, std::nullopt, std::nullopt, true);
  EXPECT_EQ(step.interrupted, grit);
  EXPECT_FALSE(bar.unit.channel);
  // The refund moves the cooldown's end to the moment of the cut, 11, in place of 10 + 45 = 55.
  EXPECT_EQ(bar.unit.cooldowns[grit], 11.0f);
  EXPECT_EQ(bar.interrupted, (std::pair<std::size_t, float>{grit, 11.0f}));
  // The server's later word on it changes nothing.
  bar.channel_ended(grit, true, 11.2f);
  // If the later report were applied again, the cooldown or the mark would read 11.2.
  EXPECT_EQ(bar.unit.cooldowns[grit], 11.0f);
  EXPECT_EQ(bar.interrupted, (std::pair<std::size_t, float>{grit, 11.0f}));
}

TEST(BarUpdate, NoRefundWhenTheRulesSayNot) {
  Catalog catalog = Catalog::builtin();
  // Changed before the bar is built, so the bar starts out with this rule.
  catalog.rules.refund_cooldown_on_cancel = false;
  Bar bar(catalog, 0);
  bar.unit.hp = 50.0f;
  ASSERT_EQ(bar.press(grit, 10.0f, std::nullopt, std::nullopt, false, 0.3f), started);
  // A climb cuts the channel here, with the movement flag off, so both causes of an interruption
  // are covered between this test and the one before.
  EXPECT_EQ(bar.update(11.0f, std::nullopt, 0.2f, false).interrupted, grit);
  // The full cooldown from the press stands: 10 + 45.
  EXPECT_EQ(bar.unit.cooldowns[grit], 55.0f);
}

TEST(BarUpdate, ChannelRunningOutEndsSilently) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.hp = 50.0f;
  bar.interrupted = std::pair<std::size_t, float>{1, 2.0f};
  ASSERT_EQ(bar.press(grit, 10.0f, std::nullopt, std::nullopt, false, 0.3f), started);
  // Planted again because the successful press clears the mark; without this line the last check
  // would have nothing to find.
  bar.interrupted = std::pair<std::size_t, float>{1, 2.0f};
  // Exactly the channel's end, 10 + 3: reaching it counts as finished, not as interrupted.
  EXPECT_FALSE(bar.update(13.0f, std::nullopt, std::nullopt, false).interrupted);
  EXPECT_FALSE(bar.unit.channel);
  // A natural end neither writes a mark of its own nor clears an older one.
  EXPECT_EQ(bar.interrupted, (std::pair<std::size_t, float>{1, 2.0f}));
}

TEST(BarUpdate, SpentAurasAreDropped) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.auras = {{2, 5.0f, combat::AuraKind::Stun}, {3, 7.0f, combat::AuraKind::Stun}};
  // An aura that ends exactly now is already spent, so the one ending at 5 goes and the one ending
  // at 7 stays.
  bar.update(5.0f, std::nullopt, std::nullopt, false);
  ASSERT_EQ(bar.unit.auras.size(), 1u);
  EXPECT_EQ(bar.unit.auras[0].by, 3u);
}

TEST(BarUpdate, ReadyMarksOnlyForLongCooldowns) {
  Bar bar(Catalog::builtin(), 0);
  ASSERT_EQ(bar.press(stun, 10.0f, enemy_near, std::nullopt, false, 0.3f), started);
  bar.update(29.9f, enemy_near, std::nullopt, false);
  EXPECT_FALSE(bar.ready[stun]);
  bar.update(30.0f, enemy_near, std::nullopt, false);
  // The mark holds the time at which the slot became ready, which is the update that first saw the
  // cooldown over.
  EXPECT_EQ(bar.ready[stun], 30.0f);
  EXPECT_FALSE(bar.ready[strike]);  // strike's cooldown is not above the gcd
  bar.update(40.0f, enemy_near, std::nullopt, false);
  // Later updates leave the mark alone; renewing it on each one would make it read 40 here.
  EXPECT_EQ(bar.ready[stun], 30.0f);
}

TEST(BarUpdate, StaleQueuedSlotAfterACatalogWithFewerSlotsIsDropped) {
  Bar bar(Catalog::builtin(), 0);
  // Set directly, since a press at full health would refuse grit.
  bar.queued = grit;
  Catalog smaller = Catalog::builtin();
  // Grit is the last of the four slots, so its index 3 now lies just past the end.
  smaller.classes[0].abilities.pop_back();
  bar.set_catalog(smaller, 0);
  ASSERT_EQ(bar.slot_count(), 3u);
  // Taking over the same class keeps a queued press, so the update has to notice the stale index
  // before it looks the slot up.
  EXPECT_FALSE(bar.update(1.0f, std::nullopt, std::nullopt, false).started);
  EXPECT_FALSE(bar.queued);
}

// ---------------------------------------------------------------------------
// What the slots show
// ---------------------------------------------------------------------------

TEST(BarState, Table) {
  const float now = 50.0f;
  struct Case {
    const char* what;
    std::size_t slot;
    std::optional<TargetInfo> target;
    std::optional<float> busy;
    float hp;
    float ready_at;  // cooldown end of the slot
    float gcd_until;
    SlotState expect;
  };
  const TargetInfo at12{false, true, 12.0f, true};
  const TargetInfo at30{false, true, 30.0f, true};
  const TargetInfo ally{true, true, 2.0f, true};
  const TargetInfo behind{false, true, 2.0f, false};
  // For the cooldown kinds the numbers are the target's distance, the time left and the full
  // length. Stun ready at 60 with the clock at 50 shows 10 of 20 s, and a distance of 0 without a
  // target. Charge at 30 m is beyond its 25 m, so it shows the far kind.
  const Case cases[] = {
      {"ready", strike, enemy_near, {}, 100, 0, 0, {SlotState::Ready}},
      {"no target", strike, {}, {}, 100, 0, 0, {SlotState::NeedsTarget}},
      {"ally", strike, ally, {}, 100, 0, 0, {SlotState::NeedsTarget}},
      {"out of range", strike, at12, {}, 100, 0, 0, {SlotState::OutOfRange, 12.0f}},
      {"too close", charge, enemy_near, {}, 100, 0, 0, {SlotState::TooClose}},
      {"not facing", stun, behind, {}, 100, 0, 0, {SlotState::NotFacing}},
      {"full health", grit, {}, {}, 100, 0, 0, {SlotState::Unmet}},
      {"hurt", grit, {}, {}, 60, 0, 0, {SlotState::Ready}},
      {"cooldown", stun, enemy_near, {}, 100, 60, 0, {SlotState::Cooldown, 2.0f, 10.0f, 20.0f}},
      {"cooldown, no target", stun, {}, {}, 100, 60, 0, {SlotState::Cooldown, 0.0f, 10.0f, 20.0f}},
      {"cooldown far", charge, at30, {}, 100, 51, 0, {SlotState::CooldownFar, 30.0f, 1.0f, 3.0f}},
      {"gcd", strike, enemy_near, {}, 100, 0, 50.25f, {SlotState::Gcd, 0.25f}},
      {"short cooldown shows as gcd", strike, enemy_near, {}, 100, 50.5f, 0, {SlotState::Gcd, 0.5f}},
      {"climbing", strike, enemy_near, 0.05f, 100, 0, 0, {SlotState::Locked, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bar bar(Catalog::builtin(), 0);
    bar.unit.hp = c.hp;
    // Written before the global cooldown so that a row can set either one alone and show how the
    // slot reports it.
    bar.unit.cooldowns[c.slot] = c.ready_at;
    bar.unit.gcd_until = c.gcd_until;
    const SlotState got = bar.state(c.slot, now, c.target, c.busy);
    EXPECT_EQ(got.kind, c.expect.kind);
    EXPECT_FLOAT_EQ(got.value, c.expect.value);
    // Relies on the order of the enum: kinds up to `CooldownFar` have their time fields compared,
    // and later ones only their kind and value.
    if (c.expect.kind <= SlotState::CooldownFar) {
      EXPECT_FLOAT_EQ(got.left, c.expect.left);
      EXPECT_FLOAT_EQ(got.total, c.expect.total);
    }
  }
}

TEST(BarState, LockedShowsTheLongerOfLockAndClimb) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.auras.push_back({2, 11.0f, combat::AuraKind::Stun});
  // The stun has 11 - 10 = 1 s left, longer than the 0.5 s climb; in the next check the 2 s climb
  // is the longer.
  EXPECT_EQ(bar.state(strike, 10.0f, enemy_near, 0.5f), (SlotState{SlotState::Locked, 1.0f}));
  EXPECT_EQ(bar.state(strike, 10.0f, enemy_near, 2.0f), (SlotState{SlotState::Locked, 2.0f}));
  // Being down until 15 leaves 5 s, which outlasts the stun still on the unit.
  bar.unit.down = 15.0f;
  EXPECT_EQ(bar.state(strike, 10.0f, enemy_near, std::nullopt),
            (SlotState{SlotState::Locked, 5.0f}));
}

TEST(BarState, MovingAndChannelsDoNotEnterTheSlotState) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.hp = 50.0f;
  ASSERT_EQ(bar.press(grit, 10.0f, std::nullopt, std::nullopt, false, 0.3f), started);
  // At 12 the global cooldown from the press is over but grit's channel runs until 13. The slot
  // shows ready all the same, although a press now would have to wait for the channel.
  EXPECT_EQ(bar.state(strike, 12.0f, enemy_near, std::nullopt).kind, SlotState::Ready);
}

TEST(BarStats, Lines) {
  Bar bar(Catalog::builtin(), 0);
  EXPECT_EQ(bar.stats(strike), "3 m · no cooldown");
  // Only the far end of charge's 8 to 25 m range is shown.
  EXPECT_EQ(bar.stats(charge), "25 m · 3 s cooldown");
  EXPECT_EQ(bar.stats(grit), "3 s channel · 45 s cooldown");
}

TEST(BarGcd, FractionStaysWithinZeroAndOne) {
  Bar bar(Catalog::builtin(), 0);
  // A fresh bar's global cooldown ended at 0, so the time left is negative and clamps to 0.
  EXPECT_EQ(bar.gcd_left(5.0f), 0.0f);
  bar.unit.gcd_until = 5.5f;
  EXPECT_FLOAT_EQ(bar.gcd_left(5.0f), 0.5f);
  // 2.5 s left of a 1 s cooldown would be 2.5, which clamps to 1.
  EXPECT_EQ(bar.gcd_left(3.0f), 1.0f);
  // With a length of 0 there is nothing to divide by: the fraction is 1 while the end lies ahead
  // and 0 once it has passed.
  bar.catalog.rules.gcd = 0.0f;
  EXPECT_EQ(bar.gcd_left(5.0f), 1.0f);
  EXPECT_EQ(bar.gcd_left(6.0f), 0.0f);
  EXPECT_EQ(bar.state(strike, 5.0f, enemy_near, std::nullopt).value, 1.0f);
}

// ---------------------------------------------------------------------------
// Catalog takeover
// ---------------------------------------------------------------------------

Catalog two_classes() {
  Catalog c = Catalog::builtin();
  // The copy is taken before the first class gains its extra slot below, so the second class keeps
  // four.
  c.classes.push_back(c.classes[0]);
  c.classes[1].id = "brute";
  c.classes[1].max_hp = 150.0f;
  c.classes[0].abilities.push_back("strike");  // a fifth slot
  return c;
}

TEST(BarCatalog, SameClassKeepsTheRunningState) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.hp = 70.0f;
  ASSERT_EQ(bar.press(stun, 10.0f, enemy_near, std::nullopt, false, 0.3f), started);
  bar.queued = strike;
  bar.set_catalog(two_classes(), 0);
  EXPECT_EQ(bar.slot_count(), 5u);
  EXPECT_EQ(bar.ready.size(), 5u);
  EXPECT_EQ(bar.unit.cooldowns[stun], 30.0f);
  // The added slot starts with no cooldown of its own, even though it repeats strike.
  EXPECT_EQ(bar.unit.cooldowns[4], 0.0f);
  EXPECT_EQ(bar.unit.gcd_until, 11.0f);
  EXPECT_EQ(bar.unit.hp, 70.0f);
  EXPECT_EQ(bar.queued, strike);
  // The new slot still obeys the global cooldown that stun started before the takeover, until 11.
  EXPECT_EQ(bar.state(4, 10.0f, enemy_near, std::nullopt).kind, SlotState::Gcd);
  EXPECT_EQ(bar.state(4, 11.0f, enemy_near, std::nullopt).kind, SlotState::Ready);
}

TEST(BarCatalog, AnotherClassResetsTheBar) {
  Bar bar(Catalog::builtin(), 0);
  bar.unit.hp = 70.0f;
  bar.queued = strike;
  bar.set_catalog(two_classes(), 1);
  EXPECT_EQ(bar.unit.class_index, 1u);
  // Health becomes the new class's maximum; neither the 70 from before nor the old class's 100
  // carries over.
  EXPECT_EQ(bar.unit.hp, 150.0f);
  EXPECT_FALSE(bar.queued);
  // A class beyond the list clamps to the last one.
  Bar clamped(two_classes(), 9);
  EXPECT_EQ(clamped.unit.class_index, 1u);
}

TEST(BarCatalog, ApplyCatalogText) {
  Bar bar(Catalog::builtin(), 0);
  // Below full health on purpose: a reset of the bar would put it back to 100 and show in the
  // check below.
  bar.unit.hp = 70.0f;
  // A class the catalog does not know keeps the class index.
  ASSERT_TRUE(abilities::apply_catalog(bar, Catalog::builtin_text(), "mage"));
  EXPECT_EQ(bar.unit.class_index, 0u);
  EXPECT_EQ(bar.unit.hp, 70.0f);
  // A text that does not read leaves the bar alone and says why.
  const auto bad = abilities::apply_catalog(bar, "[rules]\ngcd = \"x\"\n", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  // The failed text must not leave a partly replaced catalog behind.
  EXPECT_EQ(bar.catalog, Catalog::builtin());
}

TEST(CatalogEquality, FieldByField) {
  const Catalog a = Catalog::builtin();
  Catalog b = Catalog::builtin();
  EXPECT_EQ(a, b);
  b.abilities[2].cooldown = 19.0f;
  EXPECT_NE(a, b);
  // Starting from an equal copy each time means that a single changed field has to be enough to
  // break equality, once each in the abilities, the rules and the auras.
  b = a;
  b.rules.front_arc = 121.0f;
  EXPECT_NE(a, b);
  b = a;
  b.auras[0].color = "#000000";
  EXPECT_NE(a, b);
}

}  // namespace
