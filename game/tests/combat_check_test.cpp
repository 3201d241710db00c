/*
 * Exercises the press check, the time queries of a combatant and a channel, the front and distance
 * measures, and the leeway the server adds to them. Most tests fill in a Combatant and a
 * TargetInfo by hand and pass them to check(), which yields either a pass or one Refusal, so no
 * world is needed. The measuring and leeway tests instead join units to a Combat and place them in
 * a FakeWorld; a unit needs both before target_info can measure it. Times are absolute seconds
 * compared with a passed-in now, so no test waits on a clock.
 */
#include <cmath>
#include <numbers>

#include "game/tests/combat_support.hpp"

namespace {

using namespace combat_test;

// Turns degrees into radians. in_front and off_nose take the yaw in radians, while the arc passed
// in and the angle returned are in degrees, so only yaws are multiplied by this at the calls.
constexpr float deg = std::numbers::pi_v<float> / 180.0f;

// A point `distance` metres from the origin, `degrees` off the +z facing.
glm::vec3 at(float distance, float degrees, float height = 0.0f) {
  // Sine goes to x and cosine to z, so positive angles turn from +z towards +x: at(5, 90) is about
  // (5, 0, 0). The height is added on top, which makes `distance` the horizontal distance only.
  return {distance * std::sin(degrees * deg), height, distance * std::cos(degrees * deg)};
}

// ---------------------------------------------------------------------------
// Combatant queries
// ---------------------------------------------------------------------------

TEST(Combatant, FreshUnit) {
  const Catalog catalog = warrior_catalog();
  const Combatant c = Combatant::fresh(catalog, 0, 1);
  EXPECT_EQ(c.hp, 100.0f);
  EXPECT_EQ(c.max_hp, 100.0f);
  // One entry per ability slot of the class, four for the warrior, each starting at time 0 and
  // therefore ready.
  EXPECT_EQ(c.cooldowns, std::vector<float>(4, 0.0f));
  EXPECT_EQ(c.team, 1);
  EXPECT_FALSE(c.down || c.channel || c.charging || c.attacking);
  // Slot 9 lies past the four entries; cooldown_left has to answer 0 for it instead of reading
  // beyond the list.
  for (std::size_t slot : {0u, 3u, 9u}) EXPECT_EQ(c.cooldown_left(slot, 5.0f), 0.0f);
  EXPECT_TRUE(c.can_move(0.0f));
  EXPECT_FALSE(c.locked(0.0f));
}

TEST(Combatant, CooldownLeft) {
  Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
  // An entry stores the time at which the slot is ready again, not the seconds left: at 9.5 the
  // result is 10 - 9.5 = 0.5, and after 10 it stays at 0 rather than turning negative.
  c.cooldowns[1] = 10.0f;
  EXPECT_EQ(c.cooldown_left(1, 10.0f), 0.0f);
  EXPECT_EQ(c.cooldown_left(1, 9.5f), 0.5f);
  EXPECT_EQ(c.cooldown_left(1, 11.0f), 0.0f);
  // A NaN end time must read as ready. Operand order matters when clamping: std::max(0.0f, NaN)
  // gives 0, while std::max(NaN, 0.0f) gives NaN.
  c.cooldowns[1] = std::nanf("");
  EXPECT_EQ(c.cooldown_left(1, 1.0f), 0.0f);
}

TEST(Combatant, LockedAndCanMove) {
  Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
  c.auras = {{1, 11.0f, AuraKind::Stun}, {2, 13.0f, AuraKind::Stun}};
  // The aura that lasts longest decides: 13 - 10 = 3 seconds, not the 1 second left on the first
  // one.
  EXPECT_EQ(c.locked(10.0f), 3.0f);
  EXPECT_FALSE(c.can_move(10.0f));
  ASSERT_TRUE(c.aura(10.0f));
  // While both run, aura() gives unit 1's entry although unit 2's lasts longer, so it need not be
  // the aura that locked() counts. At 12 the first has ended and unit 2's is found.
  EXPECT_EQ(c.aura(10.0f)->by, 1u);
  EXPECT_EQ(c.aura(12.0f)->by, 2u);
  // Auras whose end time has come count for nothing.
  EXPECT_FALSE(c.locked(13.0f));
  EXPECT_FALSE(c.aura(13.0f));
  EXPECT_TRUE(c.can_move(13.0f));

  // Down: the time to respawn, never negative; an aura does not change it.
  c.down = 20.0f;
  EXPECT_EQ(c.locked(12.0f), 8.0f);
  EXPECT_EQ(c.locked(25.0f), 0.0f);
  c.auras.clear();
  // The time to respawn has passed and no aura is left, yet the unit still cannot move: being down
  // ends when `down` is cleared, not when its time comes.
  EXPECT_FALSE(c.can_move(25.0f));
}

TEST(Channel, Left) {
  // Runs from 10 to 13. left() is the fraction still to come, so 11.5 gives (13 - 11.5) / 3 = 0.5,
  // held at 1 before the start and at 0 after the end.
  const Channel ch{std::nullopt, 10.0f, 13.0f, 3};
  EXPECT_EQ(ch.left(9.0f), 1.0f);
  EXPECT_EQ(ch.left(10.0f), 1.0f);
  EXPECT_EQ(ch.left(11.5f), 0.5f);
  EXPECT_EQ(ch.left(13.0f), 0.0f);
  EXPECT_EQ(ch.left(14.0f), 0.0f);
  // Start and end are equal, so dividing by the length would be 0 / 0; the expected answer is a
  // plain 0.
  EXPECT_EQ((Channel{std::nullopt, 5.0f, 5.0f, 0}.left(5.0f)), 0.0f);  // no length: over
}

// ---------------------------------------------------------------------------
// The check
// ---------------------------------------------------------------------------

// Each row breaks one test of the check and every test after it that can
// break alongside, so the expected refusal shows which test comes first.
TEST(Check, OrderOfRefusals) {
  // The probe passes when no fault is set: the target stands at 5 m, between the minimum of 2 and
  // the range of 10, and the caster has 50 of 100 health, which meets MissingHealth.
  AbilityDef a = ability("probe", Targeting::Enemy, 10.0f, {});
  a.min_range = 2.0f;
  a.cooldown = 5.0f;
  a.requires_ = {Condition::MissingHealth};
  // Has to be a channel, since that is the cast kind that refuses a moving caster; otherwise the
  // "moving" row would pass.
  a.cast = CastTime{CastTime::Channel{3.0f}};

  // The first five rows fill these fields by position, so adding or moving a field shifts their
  // values without a compile error. The later rows name the fields they set.
  struct Faults {
    bool down = false, aura = false, cooldown = false, gcd = false, channel = false;
    bool no_target = false, dead = false, ally = false, far = false, close = false;
    bool behind = false, full = false, moving = false;
  };
  // Rows without a target leave the fields from `dead` to `behind` false, because there is no
  // TargetInfo to carry them. Cooldown, global cooldown and channel share NotReady, so the order
  // among those three does not show in the result.
  const struct {
    const char* what;
    Faults f;
    std::optional<Refusal> result;
  } rows[] = {
      {"down", {true, true, true, true, true, true, false, false, false, false, false, true, true},
       Refusal::Downed},
      {"aura", {false, true, true, true, true, true, false, false, false, false, false, true, true},
       Refusal::CantAct},
      {"cooldown", {false, false, true, true, true, true, false, false, false, false, false, true, true},
       Refusal::NotReady},
      {"gcd", {false, false, false, true, true, true, false, false, false, false, false, true, true},
       Refusal::NotReady},
      {"channel", {false, false, false, false, true, true, false, false, false, false, false, true, true},
       Refusal::NotReady},
      {"no target", {.no_target = true, .full = true, .moving = true}, Refusal::NoTarget},
      {"dead", {.dead = true, .far = true, .behind = true, .full = true, .moving = true},
       Refusal::InvalidTarget},
      {"ally", {.ally = true, .far = true, .behind = true, .full = true, .moving = true},
       Refusal::InvalidTarget},
      {"far", {.far = true, .behind = true, .full = true, .moving = true}, Refusal::OutOfRange},
      {"close", {.close = true, .behind = true, .full = true, .moving = true}, Refusal::TooClose},
      {"behind", {.behind = true, .full = true, .moving = true}, Refusal::NotInFront},
      {"full", {.full = true, .moving = true}, Refusal::FullHealth},
      {"moving", {.moving = true}, Refusal::WhileMoving},
      {"nothing", {}, std::nullopt},
  };
  const float now = 100.0f;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Faults& f = row.f;
    Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
    c.hp = f.full ? 100.0f : 50.0f;
    if (f.down) c.down = now + 5.0f;
    if (f.aura) c.auras.push_back({9, now + 1.0f, AuraKind::Stun});
    if (f.cooldown) c.cooldowns[0] = now + 1.0f;
    if (f.gcd) c.gcd_until = now + 0.5f;
    // Started a second ago and ends in two, so it is still running at `now`.
    if (f.channel) c.channel = Channel{std::nullopt, now - 1.0f, now + 2.0f, 3};
    std::optional<TargetInfo> t;
    if (!f.no_target) {
      // 10.5 m is just past the range of 10, 1.5 m just inside the minimum of 2, and 5 m fits
      // both. `far` wins over `close`, as one distance cannot break both limits of this ability.
      t = TargetInfo{f.ally, !f.dead, f.far ? 10.5f : f.close ? 1.5f : 5.0f, !f.behind};
    }
    const Check result = check(a, c, 0, now, t, f.moving);
    if (row.result) {
      // ASSERT leaves the test at once, so error() is read only when there is a refusal to read.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.result);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(Check, TimesEqualToNowHaveRunOut) {
  const Catalog catalog = warrior_catalog();
  Combatant c = Combatant::fresh(catalog, 0, 0);
  // Stun, cooldown and global cooldown all end at exactly 10, so the pass at 10 shows that each of
  // them counts an end time equal to now as over.
  c.auras.push_back({9, 10.0f, AuraKind::Stun});
  c.cooldowns[0] = 10.0f;
  c.gcd_until = 10.0f;
  const TargetInfo enemy{false, true, 2.0f, true};
  EXPECT_TRUE(check(catalog.abilities[strike], c, strike, 10.0f, enemy, false));
  // A hundredth of a second earlier all three still run, and the stun is the one reported because
  // it is tested first.
  EXPECT_EQ(check(catalog.abilities[strike], c, strike, 9.99f, enemy, false).error(),
            Refusal::CantAct);
}

TEST(Check, OffGlobalCooldownStillWaitsForChannel) {
  AbilityDef a = ability("quick", Targeting::None, std::nullopt, {});
  // Off the global cooldown the ability ignores gcd_until (5, with now at 1), but a running
  // channel still refuses it.
  a.on_gcd = false;
  Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
  c.gcd_until = 5.0f;
  EXPECT_TRUE(check(a, c, 0, 1.0f, std::nullopt, false));
  c.channel = Channel{std::nullopt, 0.0f, 3.0f, 3};
  EXPECT_EQ(check(a, c, 0, 1.0f, std::nullopt, false).error(), Refusal::NotReady);
  // A charge in progress refuses nothing by itself.
  c.channel.reset();
  c.charging = Charging{2, 28.0f, 1.5f, 3.0f};
  // The caster also counts as moving here, which does not matter for an ability that is not a
  // channel.
  EXPECT_TRUE(check(a, c, 0, 1.0f, std::nullopt, true));
}

TEST(Check, TargetSides) {
  // The fields are ally, alive, distance and in front. The unit itself is simply an ally at
  // distance 0, the same values target_info gives for a unit measured against itself.
  const TargetInfo self{true, true, 0.0f, true}, enemy{false, true, 1.0f, true},
      dead_enemy{false, false, 1.0f, true}, dead_ally{true, false, 1.0f, true};
  const struct {
    Targeting targeting;
    TargetInfo target;
    std::optional<Refusal> result;
  } rows[] = {
      {Targeting::Enemy, enemy, std::nullopt},
      {Targeting::Enemy, self, Refusal::InvalidTarget},
      {Targeting::Enemy, dead_enemy, Refusal::InvalidTarget},
      {Targeting::Ally, self, std::nullopt},
      {Targeting::Ally, enemy, Refusal::InvalidTarget},
      {Targeting::Ally, dead_ally, Refusal::InvalidTarget},
      {Targeting::Any, self, std::nullopt},
      {Targeting::Any, enemy, std::nullopt},
      {Targeting::Any, dead_enemy, Refusal::InvalidTarget},
      // No target rules at all: range, minimum range and facing play no part.
      {Targeting::None, TargetInfo{false, false, 99.0f, false}, std::nullopt},
  };
  const Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.targeting) << " " << to_text(row.target));
    // With a range of 3 the targets at 0 and 1 m are well within reach, so a refusal in these rows
    // can come only from side or life. The untargeted row passes at 99 m and out of front.
    const AbilityDef a = ability("a", row.targeting, 3.0f, {});
    const Check r = check(a, c, 0, 0.0f, row.target, false);
    // Folds the result into an optional refusal, empty for a pass, so that one comparison covers
    // both outcomes.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), row.result);
  }
}

TEST(Check, RangeEdgesPass) {
  AbilityDef a = ability("a", Targeting::Enemy, 25.0f, {});
  a.min_range = 8.0f;
  const Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
  // Only the distance varies. Both limits are inclusive: exactly 25 and exactly 8 pass, while
  // 25.01 and 7.5 are refused.
  auto at_distance = [&](float d) { return check(a, c, 0, 0.0f, TargetInfo{false, true, d, true}, false); };
  EXPECT_TRUE(at_distance(25.0f));
  EXPECT_TRUE(at_distance(8.0f));
  EXPECT_EQ(at_distance(25.01f).error(), Refusal::OutOfRange);
  EXPECT_EQ(at_distance(7.5f).error(), Refusal::TooClose);
}

TEST(Check, RequiresInListOrder) {
  // At full health and without a target both conditions fail, so the refusal shows which one the
  // list names first.
  Combatant full = Combatant::fresh(warrior_catalog(), 0, 0);
  AbilityDef a = ability("a", Targeting::None, std::nullopt, {});
  a.requires_ = {Condition::MissingHealth, Condition::EnemyTarget};
  EXPECT_EQ(check(a, full, 0, 0.0f, std::nullopt, false).error(), Refusal::FullHealth);
  a.requires_ = {Condition::EnemyTarget, Condition::MissingHealth};
  EXPECT_EQ(check(a, full, 0, 0.0f, std::nullopt, false).error(), Refusal::NoTarget);
  EXPECT_EQ(check_requires(a, full, std::nullopt).error(), Refusal::NoTarget);

  // "enemy_target" wants a living enemy even on an untargeted ability.
  a.requires_ = {Condition::EnemyTarget};
  // Targeting::None accepts the dead enemy, so this refusal comes from the condition and not from
  // the target rules.
  EXPECT_EQ(check(a, full, 0, 0.0f, TargetInfo{false, false, 1.0f, true}, false).error(),
            Refusal::NoTarget);
  EXPECT_EQ(check_requires(a, full, TargetInfo{true, true, 1.0f, true}).error(), Refusal::NoTarget);
  // The condition asks only for an enemy that is alive; 99 m away and out of front still meets it.
  EXPECT_TRUE(check_requires(a, full, TargetInfo{false, true, 99.0f, false}));
  a.requires_.clear();
  EXPECT_TRUE(check_requires(a, full, std::nullopt));
}

TEST(Check, OnlyChannelsRefuseMoving) {
  const Catalog catalog = warrior_catalog();
  Combatant c = Combatant::fresh(catalog, 0, 0);
  // Below full health, so that a missing-health requirement cannot refuse first: FullHealth is
  // tested before WhileMoving.
  c.hp = 50.0f;
  EXPECT_EQ(check(catalog.abilities[grit], c, grit, 0.0f, std::nullopt, true).error(),
            Refusal::WhileMoving);
  EXPECT_TRUE(check(catalog.abilities[grit], c, grit, 0.0f, std::nullopt, false));
  EXPECT_TRUE(check(catalog.abilities[strike], c, strike, 0.0f, TargetInfo{false, true, 2.0f, true},
                    true));
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------

TEST(Front, ArcEdges) {
  // The arc is the full width of the cone, half on each side: 62 degrees is outside 120 (60 a
  // side) but inside 130 (65 a side).
  const glm::vec3 o{0.0f};
  EXPECT_FALSE(in_front(o, 0.0f, at(5.0f, 62.0f), 120.0f));
  EXPECT_TRUE(in_front(o, 0.0f, at(5.0f, 62.0f), 130.0f));
  EXPECT_TRUE(in_front(o, 0.0f, at(5.0f, -60.0f), 120.0f));
  EXPECT_TRUE(in_front(o, 0.0f, at(5.0f, 60.0f), 120.0f));  // on the edge
  EXPECT_FALSE(in_front(o, 0.0f, at(5.0f, 180.0f), 120.0f));
  // Close by counts as in front whatever the facing and height.
  EXPECT_TRUE(in_front(o, 0.0f, at(0.2f, 180.0f, 2.0f), 120.0f));
  // The facing turns the cone: yaw 90 degrees faces +x.
  EXPECT_TRUE(in_front(o, 90.0f * deg, glm::vec3(5.0f, 0.0f, 0.0f), 120.0f));
  EXPECT_FALSE(in_front(o, 90.0f * deg, glm::vec3(0.0f, 0.0f, 5.0f), 120.0f));
}

TEST(Front, OffNose) {
  const glm::vec3 o{0.0f};
  // Half a millimetre along +x would strictly be 90 degrees off. A point this close has no useful
  // direction and counts as dead ahead.
  EXPECT_EQ(off_nose(o, 0.0f, glm::vec3(0.0005f, 0.0f, 0.0f)), 0.0f);
  EXPECT_NEAR(off_nose(o, 0.0f, glm::vec3(3.0f, 5.0f, 0.0f)), 90.0f, 1e-4f);
  EXPECT_NEAR(off_nose(o, 0.0f, glm::vec3(0.0f, 0.0f, -3.0f)), 180.0f, 1e-4f);
  EXPECT_NEAR(off_nose(o, 0.0f, at(4.0f, 30.0f)), 30.0f, 1e-3f);
  // The angle is unsigned, so 30 degrees to either side gives 30.
  EXPECT_NEAR(off_nose(o, 0.0f, at(4.0f, -30.0f)), 30.0f, 1e-3f);
}

TEST(TargetInfo, Measures) {
  Combat combat = server_combat();
  FakeWorld world;
  combat.join(1, 0, 0);
  combat.join(2, 0, 1);
  combat.join(3, 0, 0);
  world[1].feet = {0.0f, 0.0f, 0.0f};
  // A 3-4-5 triangle: 3 m ahead and 4 m up gives 5, so the distance includes height, unlike the
  // `distance` given to at().
  world[2].feet = {0.0f, 4.0f, 3.0f};
  world[3].feet = at(5.0f, 62.0f);

  EXPECT_EQ(combat.target_info(1, 2, world), (TargetInfo{false, true, 5.0f, true}));
  // No leeway in the measure itself: 62 degrees is outside a 120 degree arc.
  EXPECT_EQ(combat.target_info(1, 3, world), (TargetInfo{true, true, 5.0f, false}));
  EXPECT_EQ(combat.target_info(1, 1, world), (TargetInfo{true, true, 0.0f, true}));
  combat.combatants[2].down = 50.0f;
  EXPECT_FALSE(combat.target_info(1, 2, world)->alive);

  EXPECT_FALSE(combat.target_info(1, 9, world));  // no combatant
  EXPECT_FALSE(combat.target_info(9, 1, world));
  // Takes away only the position. Unit 2 is still a combatant, so this covers the other way a
  // measure can come back empty.
  world.remove(2);
  EXPECT_FALSE(combat.target_info(1, 2, world));  // no position
}

// ---------------------------------------------------------------------------
// Leeways: what the client accepts, the server accepts
// ---------------------------------------------------------------------------

// The client measures its target by the same rules with the catalog's numbers
// as they are; the server's cast adds 1 m of range and 10 degrees of arc.
TEST(Leeway, ClientAcceptedPressIsAcceptedByServer) {
  const Catalog catalog = warrior_catalog();
  int accepted_by_client = 0;
  for (const std::size_t slot : {strike, charge, stun}) {
    const AbilityDef& a = catalog.abilities[slot];
    // Runs past the longest reach, charge's 25 m plus the 1 m leeway. Steps of 0.25 and 2.5 are
    // exact in binary, so no rounding builds up and the last values are reached.
    for (float d = 0.5f; d <= 26.5f; d += 0.25f) {
      for (float off = 0.0f; off <= 70.0f; off += 2.5f) {
        const glm::vec3 target = at(d, off);
        // Built the way a client sees its target: true distance and the catalog's own arc, with no
        // leeway.
        const TargetInfo seen{false, true, glm::distance(glm::vec3(0.0f), target),
                              in_front(glm::vec3(0.0f), 0.0f, target, catalog.rules.front_arc)};
        const Combatant client = Combatant::fresh(catalog, 0, 0);
        if (!check(a, client, slot, 0.0f, seen, false)) continue;
        ++accepted_by_client;

        // A new server for every press, so no cooldown or earlier event from the previous one can
        // cause a refusal.
        Combat server = server_combat(catalog);
        server.join(1, 0, 0);
        server.join(2, 0, 1);
        FakeWorld world;
        world[1].feet = glm::vec3(0.0f);
        world[2].feet = target;
        Events events;
        SCOPED_TRACE(testing::Message() << a.id << " at " << d << " m, " << off << " deg");
        EXPECT_TRUE(server.cast(1, slot, 2, 0.0f, false, world, events));
      }
    }
  }
  // Presses the client refuses are skipped, so without this count the test would also pass if the
  // client refused everything.
  EXPECT_GT(accepted_by_client, 50);
}

TEST(Leeway, ServerAcceptsJustBeyondTheClientsLimits) {
  const Catalog catalog = warrior_catalog();
  // Each target lies between the two limits. Strike reaches 3 m for the client and 4 m for the
  // server, charge starts at 8 m against 7 m and ends at 25 m against 26 m, and the arc grows from
  // 60 to 65 degrees a side.
  const struct {
    const char* what;
    std::size_t slot;
    glm::vec3 target;
    Refusal client;
  } rows[] = {
      {"strike 0.01 m beyond range", strike, at(3.01f, 0.0f), Refusal::OutOfRange},
      {"strike 0.9 m beyond range", strike, at(3.9f, 0.0f), Refusal::OutOfRange},
      {"charge at 7.5 m", charge, at(7.5f, 0.0f), Refusal::TooClose},
      {"charge 0.9 m beyond range", charge, at(25.9f, 0.0f), Refusal::OutOfRange},
      {"strike 62 degrees off", strike, at(2.0f, 62.0f), Refusal::NotInFront},
      {"stun 64.9 degrees off", stun, at(2.0f, -64.9f), Refusal::NotInFront},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Combat server = server_combat(catalog);
    server.join(1, 0, 0);
    server.join(2, 0, 1);
    FakeWorld world;
    world[1].feet = glm::vec3(0.0f);
    world[2].feet = row.target;

    const AbilityDef& a = catalog.abilities[row.slot];
    // The plain check has to come before the cast: an accepted cast starts the cooldowns, and the
    // check would then answer NotReady instead of the refusal in the row.
    EXPECT_EQ(check(a, server.combatants[1], row.slot, 0.0f, server.target_info(1, 2, world), false)
                  .error(),
              row.client);
    Events events;
    EXPECT_TRUE(server.cast(1, row.slot, 2, 0.0f, false, world, events));
  }
  // The leeways have limits of their own.
  Combat server = server_combat(catalog);
  server.join(1, 0, 0);
  server.join(2, 0, 1);
  FakeWorld world;
  world[1].feet = glm::vec3(0.0f);
  world[2].feet = at(4.1f, 0.0f);
  Events events;
  // The same server serves all three presses below. That works because a refused cast starts no
  // cooldown; if it did, the next press would get NotReady.
  EXPECT_EQ(server.cast(1, strike, 2, 0.0f, false, world, events).error(), Refusal::OutOfRange);
  world[2].feet = at(2.0f, 66.0f);
  EXPECT_EQ(server.cast(1, strike, 2, 0.0f, false, world, events).error(), Refusal::NotInFront);
  world[2].feet = at(6.9f, 0.0f);
  EXPECT_EQ(server.cast(1, charge, 2, 0.0f, false, world, events).error(), Refusal::TooClose);
  EXPECT_TRUE(events.empty());
}

}  // namespace

// Covers overlaps the first table cannot build, since its probe has a range larger than its
// minimum range.
TEST(Check, OverlappingFaultsKeepTheirOrder) {
  const struct {
    const char* what;
    // In the first row the minimum of 20 exceeds the range of 5, so a target at 10 m breaks both
    // limits at once and shows that range is tested before minimum range.
    float range, min_range;
    bool facing;
    TargetInfo target;
    std::optional<Refusal> result;
  } rows[] = {
      {"beyond range and inside minimum range", 5.0f, 20.0f, true, {false, true, 10.0f, true},
       Refusal::OutOfRange},
      {"dead and too close", 10.0f, 2.0f, true, {false, false, 1.0f, true},
       Refusal::InvalidTarget},
      {"behind, facing asked", 10.0f, 2.0f, true, {false, true, 5.0f, false},
       Refusal::NotInFront},
      {"behind, facing not asked", 10.0f, 2.0f, false, {false, true, 5.0f, false}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AbilityDef a = ability("probe", Targeting::Enemy, row.range, {});
    a.min_range = row.min_range;
    // With this off the front test is skipped, so the last row passes with a target that is not in
    // front.
    a.facing = row.facing;
    const Combatant c = Combatant::fresh(warrior_catalog(), 0, 0);
    const Check result = check(a, c, 0, 100.0f, row.target, false);
    if (row.result) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.result);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}
