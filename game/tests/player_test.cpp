#include "game/player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>

#include "game/tests/level_support.hpp"

// Sections: walking and jumping; rushes; water on foot; swimming; ledge
// climbing; degenerate settings and inputs.

namespace {

using movement::MovementSettings;
using movement::WaterSettings;
using player::MoveInput;
using player::PlayerState;

constexpr float dt = 1.0f / 60.0f;
constexpr float half_pi = 1.57079633f;

using level_test::box;
using level_test::level;
using level_test::standing;
using level_test::swimmer;
using level_test::world_of;

float feet(const PlayerState& s) { return s.position.y - player::feet_below_center; }
float horizontal_speed(const PlayerState& s) {
  return glm::length(glm::vec2(s.velocity.x, s.velocity.z));
}

MoveInput keys(bool forward, bool back, bool left, bool right, float yaw = 0.0f) {
  MoveInput in;
  in.keys = {forward, back, left, right};
  in.yaw = yaw;
  return in;
}
MoveInput forward(float yaw = 0.0f) { return keys(true, false, false, false, yaw); }
MoveInput jump(MoveInput in = {}) {
  in.jump = true;
  return in;
}
MoveInput rise(MoveInput in = {}, float pitch = 0.0f) {
  in.rise = true;
  in.pitch = pitch;
  return in;
}

struct Sim {
  const map::World& world;
  MovementSettings movement;
  WaterSettings water;

  Sim() : world(level()) {}
  explicit Sim(const map::World& w) : world(w) {}

  PlayerState step(const PlayerState& s, const MoveInput& in) const {
    return player::step(s, in, movement, water, world, dt);
  }
  PlayerState run(PlayerState s, const MoveInput& in, int steps) const {
    for (int i = 0; i < steps; ++i) s = step(s, in);
    return s;
  }
};

// ===========================================================================
// Walking and jumping
// ===========================================================================

TEST(Wish, KeysGiveSpeedsAlongTheFacingAndToTheRight) {
  MovementSettings m;
  m.run_speed = 7.0f;
  m.strafe_speed = 6.0f;
  m.backpedal_speed = 4.5f;
  const float d = 1.0f / std::sqrt(2.0f);
  const struct {
    const char* name;
    player::MoveKeys keys;
    float forward, right;
  } cases[] = {
      {"none", {false, false, false, false}, 0, 0},
      {"forward", {true, false, false, false}, 7, 0},
      {"back", {false, true, false, false}, -4.5f, 0},
      {"left strafes", {false, false, true, false}, 0, -6},
      {"right strafes", {false, false, false, true}, 0, 6},
      {"forward right runs", {true, false, false, true}, 7 * d, 7 * d},
      {"back left backpedals", {false, true, true, false}, -4.5f * d, -4.5f * d},
      {"forward and back cancel", {true, true, false, false}, 0, 0},
      {"all four cancel", {true, true, true, true}, 0, 0},
      {"left and right cancel", {true, false, true, true}, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const player::Wish w = player::wish(c.keys, m);
    EXPECT_NEAR(w.forward, c.forward, 1e-5f);
    EXPECT_NEAR(w.right, c.right, 1e-5f);
  }
}

TEST(Step, AFreshStateFallsAndLandsInItsFourthStep) {
  const Sim sim;
  // Flat ground, two blocks' tops and far out on the ground.
  for (const glm::vec3 ground : {glm::vec3(0, 0, 0), glm::vec3(-10, 0.5f, -10),
                                 glm::vec3(2, 2, -10), glm::vec3(150, 0, -170)}) {
    SCOPED_TRACE(ground.x);
    PlayerState s = PlayerState::fresh(ground + glm::vec3(0, 1.175f, 0));
    for (int i = 1; i <= 3; ++i) {
      s = sim.step(s, {});
      EXPECT_FALSE(s.grounded) << "step " << i;
      EXPECT_LT(s.velocity.y, 0.0f);
    }
    s = sim.step(s, {});
    EXPECT_TRUE(s.grounded);
    EXPECT_NEAR(s.position.y, ground.y + 1.125f, 1e-6f);
    EXPECT_EQ(s.velocity, glm::vec3(0.0f));
    EXPECT_EQ(s.air_time, 0.0f);
    // And it stays there.
    const PlayerState later = sim.run(s, {}, 30);
    EXPECT_TRUE(later.grounded);
    EXPECT_EQ(later.position, s.position);
  }
}

TEST(Step, AStandingJumpRisesOnceAndLands) {
  const Sim sim;
  PlayerState s = sim.step(standing({0, 0, 0}), jump());
  const float launch = std::sqrt(2.0f * 21.0f * 1.5f);  // about 7.94 m/s
  EXPECT_NEAR(s.velocity.y, launch - 21.0f * dt, 1e-4f);
  EXPECT_FALSE(s.grounded);
  EXPECT_EQ(s.jump_timer, 0.0f);
  EXPECT_GT(s.air_time, 0.1f);  // past the coyote window: no second jump

  float peak = feet(s);
  bool landed = false;
  for (int i = 0; i < 120 && !landed; ++i) {
    const float vy = s.velocity.y;
    s = sim.step(s, i == 10 ? jump() : MoveInput{});
    if (!s.grounded) {
      EXPECT_NEAR(s.velocity.y, vy - 21.0f * dt, 1e-4f) << "a jump in the air does nothing";
    }
    peak = std::max(peak, feet(s));
    landed = s.grounded;
  }
  EXPECT_TRUE(landed);
  EXPECT_NEAR(peak, 1.5f, 0.15f);
  EXPECT_NEAR(feet(s), 0.0f, 1e-6f);
}

TEST(Step, DiagonalRunIsAsFastAsAStraightOne) {
  const Sim sim;
  const struct {
    const char* name;
    MoveInput input;
    float speed;
  } cases[] = {
      {"forward and right", keys(true, false, false, true, 0.3f), 7.0f},
      {"back and left", keys(false, true, true, false, 0.3f), 4.5f},
      {"left", keys(false, false, true, false, 0.3f), 7.0f},
      {"forward and back", keys(true, true, false, false, 0.3f), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlayerState s = sim.run(standing({0, 0, 0}), c.input, 30);
    EXPECT_NEAR(horizontal_speed(s), c.speed, 1e-4f);
    EXPECT_TRUE(s.grounded);
  }
  // Forward and right at yaw 0 go along (sin 0, cos 0) + (-cos 0, sin 0).
  const PlayerState s = sim.run(standing({0, 0, 0}), keys(true, false, false, true), 30);
  EXPECT_NEAR(s.velocity.x, -7.0f / std::sqrt(2.0f), 1e-4f);
  EXPECT_NEAR(s.velocity.z, 7.0f / std::sqrt(2.0f), 1e-4f);
}

TEST(Step, ReleasingTheKeysSlowsByRunSpeedOverDecelTime) {
  const Sim sim;
  const float per_step = 7.0f / 0.05f * dt;
  const struct {
    const char* name;
    bool grounded;
    float drop;
  } cases[] = {{"on the ground", true, per_step}, {"in the air", false, per_step * 0.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerState s = standing({0, c.grounded ? 0.0f : 40.0f, 0});
    s.grounded = c.grounded;
    s.velocity = {0, 0, 7};
    s = sim.step(s, {});
    EXPECT_NEAR(horizontal_speed(s), 7.0f - c.drop, 1e-4f);
  }
}

// A platform 2 m high ending at x = 0, and a player running off it along +x.
struct Ledge : ::testing::Test {
  map::World world = world_of({box({-10, 1, 0}, {10, 1, 5})});
  Sim sim{world};

  // Runs toward the edge until the first step that ends in the air.
  PlayerState run_off(PlayerState* last_grounded = nullptr) const {
    PlayerState s = standing({-2, 2, 0}, half_pi);
    s.velocity = {7, 0, 0};
    while (s.grounded) {
      if (last_grounded) *last_grounded = s;
      s = sim.step(s, forward(half_pi));
    }
    return s;
  }
};

TEST_F(Ledge, WalkingOffKeepsHeightForAStepThenFalls) {
  PlayerState edge;
  const PlayerState off = run_off(&edge);
  EXPECT_EQ(off.position.y, edge.position.y);
  EXPECT_EQ(off.velocity.y, 0.0f);
  EXPECT_NEAR(off.air_time, dt, 1e-7f);
  const PlayerState next = sim.step(off, forward(half_pi));
  EXPECT_LT(next.velocity.y, 0.0f);
}

TEST_F(Ledge, CoyoteTimeAllowsAJumpJustAfterLeaving) {
  const struct {
    int steps_in_air;
    bool jumps;
  } cases[] = {{1, true}, {3, true}, {5, true}, {7, false}, {12, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps_in_air);
    PlayerState s = run_off();
    s = sim.run(s, forward(half_pi), c.steps_in_air - 1);
    s = sim.step(s, jump(forward(half_pi)));
    EXPECT_EQ(s.velocity.y > 7.0f, c.jumps);
  }
}

TEST(Step, TheJumpBufferJumpsRightAfterALanding) {
  const Sim sim;
  const PlayerState start = PlayerState::fresh({0, 4, 0});
  // The step in which an untouched fall lands.
  int landing = 0;
  for (PlayerState s = start; !s.grounded; ++landing) s = sim.step(s, {});
  ASSERT_GT(landing * dt, 0.2f);  // a fall longer than coyote time

  const struct {
    int before;  // steps before the landing step at which jump is pressed
    bool jumps;
  } cases[] = {{0, true}, {1, true}, {3, true}, {4, true}, {6, false}, {9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    PlayerState s = start;
    for (int i = 1; i <= landing; ++i)
      s = sim.step(s, i == landing - c.before ? jump() : MoveInput{});
    ASSERT_TRUE(s.grounded);
    s = sim.step(s, {});
    EXPECT_EQ(s.velocity.y > 7.0f, c.jumps);
  }
}

TEST(Step, JumpingIntoACeilingStopsTheRise) {
  // The capsule's top is 0.675 above its centre; the ceiling is 0.03 higher,
  // less than half of the jump's first rise.
  const map::World world = world_of({box({0, 1.8f + 0.03f + 0.5f, 0}, {3, 0.5f, 3})});
  const Sim sim{world};
  const PlayerState s = sim.step(standing({0, 0, 0}), jump());
  EXPECT_EQ(s.velocity.y, 0.0f);
  EXPECT_FALSE(s.grounded);
  EXPECT_LT(feet(s), 0.03f);
}

TEST(Step, RunningIntoAWallAtAnAngleSlidesAlongIt) {
  // The corridor's west wall (x up to -24.8): run into it at 45 degrees.
  const Sim sim;
  const float yaw = -half_pi / 2;  // facing (-0.7, 0.7)
  PlayerState s = standing({-23.8f, 0, -15}, yaw);
  s = sim.run(s, forward(yaw), 60);
  EXPECT_NEAR(s.position.x, -24.8f + 0.3f + player::capsule_skin, 2e-3f);
  EXPECT_NEAR(s.velocity.x, 0.0f, 1e-3f);
  EXPECT_NEAR(s.velocity.z, 7.0f / std::sqrt(2.0f), 0.01f);  // the along-wall part
  EXPECT_GT(s.position.z, -11.0f);
}

TEST(Step, WalksUpLowStairsButNotHighOnes) {
  const Sim sim;
  // Stairs A (0.3 m steps) rise to 2.4 at z = 13.75: each step's top is
  // taken as the feet reach it. Stairs B (0.6 m steps) block the capsule.
  PlayerState a = standing({-8, 0, 8});
  while (a.position.z < 13.5f) {
    const PlayerState before = a;
    a = sim.step(a, forward());
    ASSERT_TRUE(a.grounded);
    ASSERT_GE(feet(a), feet(before));
    ASSERT_LE(feet(a), feet(before) + 0.3f + 1e-5f);
  }
  EXPECT_NEAR(feet(a), 2.4f, 1e-5f);
  const PlayerState b = sim.run(standing({-14, 0, 8}), forward(), 150);
  EXPECT_NEAR(feet(b), 0.0f, 1e-5f);
  EXPECT_LT(b.position.z, 9.6f - 0.2f);
  EXPECT_EQ(b.velocity.z, 0.0f);
}

TEST(Step, RampsUpToTheSlopeLimitAreWalked) {
  const Sim sim;
  const struct {
    float x;
    bool climbs;
  } ramps[] = {{6, true}, {11, true}, {16, false}};  // 20, 40 and 55 degrees
  for (const auto& r : ramps) {
    SCOPED_TRACE(r.x);
    const PlayerState s = sim.run(standing({r.x, 0, 9}), forward(), 90);
    EXPECT_EQ(feet(s) > 1.5f, r.climbs);
  }
}

// ===========================================================================
// Ground probe and land motion
// ===========================================================================

// A board turned about x so that its top face slopes by `degrees`.
map::Block slope(glm::vec3 center, float degrees) {
  const float h = -degrees * 3.14159265f / 360.0f;
  return map::Block{
      glm::quat(std::cos(h), std::sin(h), 0, 0), center, {2, 0.2f, 6}, glm::vec3(0.5f)};
}

TEST(ProbeGround, FindsAcceptableGroundWithinReach) {
  MovementSettings steep_setting;
  steep_setting.max_slope_degrees = 90;  // capped at 56.3 degrees for the probe
  const float walkable = player::ground_limit(MovementSettings{});
  const float steepest = player::ground_limit(steep_setting);
  // A steep face under the point and, beside it, a flat box whose edge the
  // ball reaches: the ray's steep hit does not end the probe.
  const float h = 30.0f * 3.14159265f / 360.0f;
  const map::World steep_then_edge = world_of({map::Block{glm::quat(std::cos(h), 0, 0, std::sin(h)),
                                                          {-0.9f, -0.2f, 0},
                                                          {1, 1, 2},
                                                          glm::vec3(0.5f)},
                                               box({1.05f, 0.5f, 0}, {0.95f, 0.5f, 2})});
  const map::World sixty = world_of({slope({0, 2, 0}, 60)});
  // A box whose top edge, at (0, 1), is 0.16 from the point: the ball
  // touches it before it moves, which is no ground.
  const map::World edge_beside = world_of({box({-1, 0.5f, 0}, {1, 0.5f, 2})});
  const struct {
    const char* name;
    const map::World& world;
    glm::vec3 point;
    float reach, limit;
    std::optional<float> ground;
  } cases[] = {
      {"flat ground", level(), {0, 1.125f, 0}, 1.2f, walkable, 0.0f},
      {"beyond reach", level(), {0, 1.5f, 0}, 1.2f, walkable, std::nullopt},
      {"20 degree ramp", level(), {6, 10, 19}, 10, walkable, 2.56f},
      {"55 degree ramp, 45 allowed", level(), {16, 10, 14.5f}, 10, walkable, std::nullopt},
      {"post's edge, by the ball",
       level(),
       {3.2f, 1.5f, -40},
       1.2f,
       walkable,
       1.5f - (0.5f - std::sqrt(0.22f * 0.22f - 0.05f * 0.05f)) - 0.22f},
      {"steep under, edge beside",
       steep_then_edge,
       {0, 2, 0},
       2.5f,
       walkable,
       1.0f + std::sqrt(0.22f * 0.22f - 0.1f * 0.1f) - 0.22f},
      {"60 degrees, 45 allowed", sixty, {0, 8, 0}, 10, walkable, std::nullopt},
      {"60 degrees, 90 allowed", sixty, {0, 8, 0}, 10, steepest, std::nullopt},
      {"ball touching at its start", edge_beside, {0.05f, 1.15f, 0}, 0.5f, walkable, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<float> g = player::probe_ground(c.world, c.point, c.reach, c.limit);
    ASSERT_EQ(g.has_value(), c.ground.has_value());
    if (g) {
      EXPECT_NEAR(*g, *c.ground, 0.01f);
    }
  }
  // The 55 degree ramp counts once the setting allows it.
  MovementSettings sixty_setting;
  sixty_setting.max_slope_degrees = 60;
  EXPECT_TRUE(player::probe_ground(level(), {16, 10, 14.5f}, 10, player::ground_limit(sixty_setting)));
}

TEST(MoveOnLand, UsesOnlyTheTranslationTheCapsuleAchieved) {
  // Against the corridor's west wall, asked to run into it at 45 degrees.
  const MovementSettings movement;
  const WaterSettings water;
  const PlayerState start = standing({-24.45f, 0, -15});
  const glm::vec3 velocity(-4.95f, 0, 4.95f);
  const glm::vec3 achieved =
      player::move_capsule(level(), start.position, velocity * dt, dt, movement.max_slope_degrees);
  ASSERT_LT(achieved.x * -1.0f, 4.95f * dt - 0.01f);  // the wall took part of it

  PlayerState s = start;
  player::move_on_land(s, velocity, false, false, 0, movement, water, level(), dt);
  EXPECT_EQ(s.position.x, start.position.x + achieved.x);
  EXPECT_EQ(s.position.z, start.position.z + achieved.z);
  EXPECT_EQ(s.velocity.x, achieved.x / dt);
  EXPECT_EQ(s.velocity.z, achieved.z / dt);
  EXPECT_TRUE(s.grounded);
}

// A 60 degree face is never ground for the probe, but with a slope setting
// of 70 the capsule stands on it: the fall is held up and slows to 1 m/s,
// the player resting there in the air. With the default 45 degrees the
// capsule slides down the face at full fall speed and lands at its foot.
TEST(MoveOnLand, AFallHeldUpOnGroundTheProbeRefusesSlowsToOneMetrePerSecond) {
  const map::World world = world_of({slope({0, 2, 0}, 60)});
  Sim held{world};
  held.movement.max_slope_degrees = 70;
  PlayerState s = held.run(PlayerState::fresh({0, 7, 0}), {}, 60);
  const PlayerState rest = held.step(s, {});
  EXPECT_EQ(rest.velocity.y, -1.0f);
  EXPECT_FALSE(rest.grounded);
  EXPECT_NEAR(rest.position.y, s.position.y, 1e-4f);
  EXPECT_GT(feet(rest), 1.0f);
  EXPECT_NEAR(rest.air_time, s.air_time + dt, 1e-6f);

  const Sim slides{world};
  float fastest = 0.0f;
  s = PlayerState::fresh({0, 7, 0});
  while (!s.grounded && fastest < 100.0f) {
    s = slides.step(s, {});
    if (!s.grounded) fastest = std::max(fastest, -s.velocity.y);
  }
  EXPECT_GT(fastest, 12.0f);
  EXPECT_NEAR(feet(s), 0.0f, 1e-6f);

  // A fall that the face stops after less than half of its way down keeps
  // at most 1 m/s of it; one that gets further keeps its speed.
  for (const auto& [above, slowed] : {std::pair{0.2f, true}, std::pair{0.32f, false}}) {
    SCOPED_TRACE(above);
    PlayerState falling = PlayerState::fresh(rest.position + glm::vec3(0, above, 0));
    falling.velocity.y = -30.0f + 20.0f * dt;  // 0.5 m down in the step
    falling = held.step(falling, {});
    EXPECT_FALSE(falling.grounded);
    EXPECT_EQ(falling.velocity.y == -1.0f, slowed);
  }
}

TEST(MoveOnLand, ARisingJumperIsNotCaughtByTheGroundItPasses) {
  // Jumping up the pool's wall ramp, the ramp lifts the capsule beside the
  // feet; while the jump still rises the probe does not look for ground.
  const Sim sim;
  PlayerState s = standing({38, 0, 0});
  int landings = 0;
  for (int i = 0; i < 90; ++i) {
    const PlayerState before = s;
    s = sim.step(s, jump(forward()));
    if (s.grounded && !before.grounded) {
      ++landings;
      EXPECT_LE(before.velocity.y, sim.movement.gravity * dt + 1e-5f) << "step " << i;
    }
  }
  EXPECT_GT(landings, 0);
}

// ===========================================================================
// Rushes
// ===========================================================================

MoveInput rushing(glm::vec3 target, float speed, float stop, MoveInput in = {}) {
  in.rush = player::Rush{target, speed, stop};
  return in;
}

TEST(Rush, TenMetresAtSpeedTwentyStopsShortOfTheTarget) {
  const Sim sim;
  // Keys and jump have no effect during a rush.
  const MoveInput in = rushing({10, 5, 0}, 20, 1.5f, jump(keys(false, true, true, false)));
  PlayerState s = standing({0, 0, 0});
  for (int i = 1; i <= 25; ++i) {
    s = sim.step(s, in);
    SCOPED_TRACE(i);
    ASSERT_NEAR(s.position.x, i / 3.0f, 1e-4f);
    ASSERT_NEAR(s.velocity.x, 20.0f, 1e-3f);
    ASSERT_EQ(s.yaw, half_pi);
    ASSERT_TRUE(s.grounded);
  }
  s = sim.step(s, in);  // the last step moves exactly the remainder
  EXPECT_NEAR(s.position.x, 8.5f, 1e-4f);
  EXPECT_EQ(horizontal_speed(s), 0.0f);
  EXPECT_NEAR(s.yaw, half_pi, 1e-6f);
  EXPECT_EQ(s.jump_timer, 0.0f);
  EXPECT_NEAR(feet(s), 0.0f, 1e-6f);
  // Arrived: further rush steps stay put.
  const PlayerState after = sim.step(s, in);
  EXPECT_NEAR(after.position.x, 8.5f, 1e-4f);
}

TEST(Rush, ATargetUnderfootNeitherMovesNorTurns) {
  const Sim sim;
  const PlayerState s =
      sim.step(standing({3, 0, 4}),
               rushing({3.00005f, 9, 4}, 20, 0, keys(false, false, false, false, 1.0f)));
  EXPECT_EQ(s.yaw, 1.0f);
  EXPECT_EQ(horizontal_speed(s), 0.0f);
  EXPECT_EQ(s.position.x, 3.0f);
}

TEST_F(Ledge, ARushOffTheEdgeEndsInTheAirAtRunSpeed) {
  PlayerState s = standing({-1, 2, 0});
  const MoveInput in = rushing({20, 0, 0}, 20, 0);
  while (s.grounded) s = sim.step(s, in);
  EXPECT_NEAR(horizontal_speed(s), 7.0f, 1e-4f);
  EXPECT_EQ(s.velocity.y, 0.0f);  // a rush has no gravity
  EXPECT_NEAR(feet(s), 2.0f, 1e-5f);
}

// How far below the feet the probe looks depends on the state: 0.35 m for
// a grounded walker, tan(max slope) * |v_h| * dt + step_height for a
// grounded rush (the slope not capped), 1.6 m for a rush in the air. The
// ball of the probe rounds an edge off first, lowering the feet by up to
// 0.22 * (1 - cos 45 degrees) = 0.064 m, so the drops keep clear of that.
TEST(MoveOnLand, TheProbesReachFollowsGroundAndRush) {
  const struct {
    const char* name;
    float drop;   // height of the platform the player leaves along +x
    float slope;  // max_slope_degrees
    bool rush;
    bool lands_at_once;
  } cases[] = {
      {"walking off 0.34", 0.34f, 45, false, true},
      {"walking off 0.45", 0.45f, 45, false, false},
      {"rushing off 0.7: 0.333 + 0.4", 0.7f, 45, true, true},
      {"rushing off 0.85", 0.85f, 45, true, false},
      // tan 70 * 0.333 + 0.4 = 1.32; capped at 56.3 degrees it would be 0.9.
      {"rushing off 1.2, 70 degree setting", 1.2f, 70, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const map::World world = world_of({box({-10, c.drop / 2, 0}, {10, c.drop / 2, 5})});
    Sim sim{world};
    sim.movement.max_slope_degrees = c.slope;
    const MoveInput in = c.rush ? rushing({30, 0, 0}, 20, 0) : forward(half_pi);
    PlayerState s = standing({-0.2f, c.drop, 0}, half_pi);
    s.velocity = {c.rush ? 20.0f : 7.0f, 0, 0};
    // The ball of the probe rounds the edge off by at most 0.07 m.
    while (s.grounded && feet(s) > c.drop - 0.1f) s = sim.step(s, in);
    EXPECT_EQ(s.grounded, c.lands_at_once);
    if (c.lands_at_once) {
      EXPECT_NEAR(feet(s), 0.0f, 1e-6f);
    } else if (c.rush) {
      // In the air the rush looks 1.6 m down and lands in the next step.
      EXPECT_GT(feet(s), c.drop - 0.1f);
      s = sim.step(s, in);
      EXPECT_TRUE(s.grounded);
      EXPECT_NEAR(feet(s), 0.0f, 1e-6f);
    }
  }
}

TEST(Rush, WhileSwimmingOrClimbingItOnlyTurns) {
  const Sim sim;
  const glm::vec3 target(38, 0, 35);
  PlayerState swimming = swimmer({38, 2, 25});
  swimming.velocity = {0.5f, 0, 1};
  const float toward = std::atan2(target.x - 38.0f, target.z - 25.0f);
  EXPECT_EQ(sim.step(swimming, rushing(target, 20, 0, forward(2.0f))),
            sim.step(swimming, forward(toward)));

  PlayerState climbing = swimming;
  climbing.climb =
      player::Climb{climbing.position, climbing.position + glm::vec3(0, 1, 0.85f), 0, 0.4f};
  EXPECT_EQ(sim.step(climbing, rushing(target, 20, 0, forward(2.0f))),
            sim.step(climbing, keys(false, false, false, false, toward)));
}

// ===========================================================================
// Water on foot
// ===========================================================================

TEST(Wading, SlowsAGroundedWalkerByDepth) {
  const struct {
    float depth;
    float factor;
  } cases[] = {{0.0f, 1.0f},
               {0.04f, 1.0f - 0.04f / 1.3f * 0.45f},
               {0.65f, 0.775f},
               {1.2f, 1.0f - 1.2f / 1.3f * 0.45f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const map::World world = world_of({}, c.depth > 0 ? std::optional(c.depth) : std::nullopt);
    const Sim sim{world};
    const PlayerState s = sim.run(standing({0, 0, 0}), forward(), 40);
    EXPECT_TRUE(s.grounded);
    EXPECT_FALSE(s.swimming);
    EXPECT_NEAR(horizontal_speed(s), 7.0f * c.factor, 1e-4f);
    EXPECT_NEAR(s.depth, c.depth, 1e-6f);
  }
}

// One step of a player already moving at the speed the keys ask for when
// wading as deep as it is: the speed holds (less the water drag in the air)
// only when the factor is right.
TEST(Wading, OnlyAGroundedPlayerWadesAndNeverSlowerThanTheWadeFactor) {
  const struct {
    const char* name;
    bool grounded;
    float depth;
    float factor;
  } cases[] = {{"grounded, 0.65 m deep", true, 0.65f, 0.775f},
               {"airborne, 0.65 m deep", false, 0.65f, 1.0f},
               {"grounded, 2.6 m deep", true, 2.6f, 0.55f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float surface = c.grounded ? c.depth : 20.0f;
    const map::World world = world_of({}, surface);
    const Sim sim{world};
    PlayerState s = c.grounded ? standing({0, 0, 0}) : PlayerState::fresh({0, 0, 0});
    s.position.y = surface - c.depth + player::feet_below_center;
    s.velocity = {0, 0, 7.0f * c.factor};
    s = sim.step(s, forward());
    // Gravity and drag act only in the air (k = depth / 1.8).
    const float held = 7.0f * c.factor;
    const float k = c.depth / 1.8f;
    EXPECT_NEAR(horizontal_speed(s), c.grounded ? held : held / (1 + k * dt * (1.5f + 0.55f * held)),
                1e-5f);
  }
}

TEST(Wading, GravityAndDragFadeWithDepth) {
  // A player in the air (not swimming) with its feet `depth` below a surface
  // at 20: gravity scales by 1 - depth/1.8, drag by depth/1.8.
  const map::World world = world_of({}, 20.0f);
  const Sim sim{world};
  const struct {
    float depth;
    float vy_from_rest;
    float vy_from_minus5;
  } cases[] = {
      {0.0f, -0.35f, -5.35f},
      {0.9f, -0.175f / (1 + 0.5f * dt * (1.5f + 0.55f * 0.175f)),
       -5.175f / (1 + 0.5f * dt * (1.5f + 0.55f * 5.175f))},
      {1.8f, 0.0f, -5.0f / (1 + dt * (1.5f + 0.55f * 5.0f))},
      {3.0f, 0.0f, -5.0f / (1 + dt * (1.5f + 0.55f * 5.0f))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    PlayerState s = PlayerState::fresh({0, 20 - c.depth + player::feet_below_center, 0});
    EXPECT_NEAR(sim.step(s, {}).velocity.y, c.vy_from_rest, 1e-5f);
    s.velocity.y = -5.0f;
    EXPECT_NEAR(sim.step(s, {}).velocity.y, c.vy_from_minus5, 1e-4f);
  }
}

TEST(Wading, LandingInShallowWaterKeepsPartOfTheSpeed) {
  const struct {
    const char* name;
    std::optional<float> surface;
    float keep;
  } cases[] = {
      {"dry", std::nullopt, 1.0f}, {"0.04 m deep", 0.04f, 1.0f}, {"0.3 m deep", 0.3f, 0.6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const map::World world = world_of({}, c.surface);
    const Sim sim{world};
    // Feet 0.01 m above the ground, falling at 1 m/s, 4 m/s across: the
    // air deceleration and the water drag act before the landing.
    PlayerState s = PlayerState::fresh({0, 1.135f, 0});
    s.velocity = {0, -1, 4};
    s = sim.step(s, keys(false, false, false, false));
    ASSERT_TRUE(s.grounded);
    const float k = c.surface ? (*c.surface - 0.01f) / 1.8f : 0.0f;
    const float slowed = 4.0f - 7.0f / 0.05f * 0.2f * dt;
    const float dragged = slowed / (1 + k * dt * (1.5f + 0.55f * slowed));
    EXPECT_NEAR(horizontal_speed(s), dragged * c.keep, 1e-4f);
  }
}

TEST(Wading, FeetPassingTheSurfaceSplashWithTheSpeedBefore) {
  const map::World world = world_of({}, 1.0f);
  const Sim sim{world};
  PlayerState s = PlayerState::fresh({0, 1.01f + player::feet_below_center, 0});
  s.velocity = {3, -4, 0};
  s = sim.step(s, {});
  EXPECT_LT(feet(s), 1.0f);
  EXPECT_FLOAT_EQ(s.splash, 5.0f);
  EXPECT_EQ(sim.step(s, {}).splash, 0.0f);
}

// ===========================================================================
// Swimming
// ===========================================================================

// Deep open water: surface at 10 over the flat ground, float line at 8.6.
struct Swimming : ::testing::Test {
  map::World world = world_of({}, 10.0f);
  Sim sim{world};
  static constexpr float float_line = 10.0f - 1.4f;
};

TEST_F(Swimming, AStillSwimmerKeepsItsHeight) {
  PlayerState s = swimmer({0, 5, 0});
  s.velocity.y = -0.5f;
  s = sim.run(s, {}, 60);
  EXPECT_EQ(s.velocity.y, 0.0f);
  EXPECT_TRUE(s.swimming);
  EXPECT_NEAR(feet(s), 5.0f - 0.5f * 0.5f / 14.0f, 0.02f);  // it only settled
}

TEST_F(Swimming, BuoyancyAndRiseStopAtTheFloatLine) {
  const struct {
    const char* name;
    float buoyancy;
    bool rise;
    float speed;
    float near;  // buoyancy lets go 0.05 below the line and coasts up to it
  } cases[] = {{"buoyancy", 1.0f, false, 1.0f, 0.05f}, {"rise", 0.0f, true, 3.0f, 1e-4f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim with = sim;
    with.water.buoyancy_speed = c.buoyancy;
    const MoveInput in = c.rise ? rise() : MoveInput{};
    PlayerState s = with.run(swimmer({0, 5, 0}), in, 30);
    EXPECT_NEAR(s.velocity.y, c.speed, 1e-4f);
    s = with.run(s, in, 300);
    EXPECT_NEAR(feet(s), float_line, c.near);
    EXPECT_LE(feet(s), float_line);
    EXPECT_EQ(s.velocity.y, 0.0f);
    EXPECT_TRUE(s.swimming);
  }
}

// Buoyancy lifts only a swimmer with no vertical wish of its own, and only
// with a speed above 0.
TEST_F(Swimming, BuoyancyNeedsNoVerticalWishAndAPositiveSpeed) {
  MoveInput dive;
  dive.dive = true;
  const struct {
    const char* name;
    float buoyancy;
    MoveInput input;
    float vy;  // after one step from rest: 18 m/s per second toward the wish
  } cases[] = {{"still, buoyancy 0.5", 0.5f, {}, 0.3f},
               {"diving, buoyancy 0.5", 0.5f, dive, -0.3f},
               {"still, buoyancy -0.5", -0.5f, {}, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim with = sim;
    with.water.buoyancy_speed = c.buoyancy;
    const PlayerState before = swimmer({0, 5, 0});
    const PlayerState s = with.step(before, c.input);
    EXPECT_NEAR(s.velocity.y, c.vy, 1e-5f);
    if (c.vy == 0.0f) {
      EXPECT_EQ(s.position, before.position);
    }
  }
}

TEST_F(Swimming, PitchTiltsForwardSwimming) {
  for (const float pitch : {0.0f, 0.5f, -0.3f}) {
    SCOPED_TRACE(pitch);
    MoveInput in = forward(0.4f);
    in.pitch = pitch;
    const PlayerState s = sim.run(swimmer({0, 5, 0}, 0.4f), in, 60);
    const glm::vec3 along(std::sin(0.4f) * std::cos(pitch), -std::sin(pitch),
                          std::cos(0.4f) * std::cos(pitch));
    EXPECT_NEAR(glm::length(s.velocity - along * 4.5f), 0.0f, 1e-3f);
  }
}

TEST_F(Swimming, AFastEntryIsOnlyDraggedUntilSlowEnoughToSteer) {
  PlayerState s = swimmer({0, 5, 0});
  s.velocity = {0, 0, 10};
  const MoveInput steer = forward(half_pi);  // wants +x
  const float k = 1.0f;                      // the feet are 5 m deep
  s = sim.step(s, steer);
  EXPECT_NEAR(s.velocity.z, 10.0f / (1 + k * dt * (1.5f + 0.55f * 10.0f)), 1e-4f);
  EXPECT_EQ(s.velocity.x, 0.0f);
  while (horizontal_speed(s) > 4.5f + 0.001f) s = sim.step(s, steer);
  s = sim.step(s, steer);
  EXPECT_GT(s.velocity.x, 0.1f);
}

TEST_F(Swimming, AFastSinkIsOnlyDraggedUntilSlowEnoughToSteer) {
  // Within the swimming speed the wish steers, at max(swim_speed /
  // swim_accel_time, water_drag) m/s per second: 4.5 / 0.25 = 18 or more.
  for (const float water_drag : {14.0f, 30.0f}) {
    SCOPED_TRACE(water_drag);
    Sim with = sim;
    with.water.water_drag = water_drag;
    PlayerState s = swimmer({0, 5, 0});
    s.velocity.y = -10.0f;
    const MoveInput up = rise();  // wants +3 m/s, not heard while too fast
    s = with.step(s, up);
    EXPECT_NEAR(s.velocity.y, -10.0f / (1 + dt * (1.5f + 0.55f * 10.0f)), 1e-4f);
    while (s.velocity.y < -3.0f - 0.001f) {
      const float vy = s.velocity.y;
      s = with.step(s, up);
      ASSERT_GT(s.velocity.y, vy);
    }
    const float vy = s.velocity.y;
    s = with.step(s, up);
    EXPECT_NEAR(s.velocity.y, vy + std::max(18.0f, water_drag) * dt, 1e-4f);
  }
}

// The capsule stops 0.45 m above the feet, so a diver's feet reach the
// floor first: they are put back onto it and the sinking speed is dropped,
// without standing up in deep water.
TEST_F(Swimming, ADiverRestsWithItsFeetOnTheFloor) {
  MoveInput down;
  down.dive = true;
  PlayerState s = swimmer({0, 1, 0});
  bool touched = false;
  for (int i = 0; i < 120; ++i) {
    s = sim.step(s, down);
    ASSERT_GE(feet(s), 0.0f) << "step " << i;
    if (feet(s) == 0.0f) {
      touched = true;
      EXPECT_EQ(s.velocity.y, 0.0f);
    }
    EXPECT_TRUE(s.swimming);
    EXPECT_FALSE(s.grounded);
  }
  EXPECT_TRUE(touched);
}

TEST_F(Swimming, AJumpAtTheSurfaceHopsOut) {
  const struct {
    float feet;
    bool hops;
  } cases[] = {{float_line, true}, {float_line - 0.1f, true}, {float_line - 0.2f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feet);
    const PlayerState before = swimmer({0, c.feet, 0});
    const PlayerState s = sim.step(before, jump());
    EXPECT_EQ(s.swimming, !c.hops);
    if (c.hops) {
      EXPECT_EQ(s.velocity.y, 3.5f);
      EXPECT_EQ(s.position, before.position);
      EXPECT_EQ(s.jump_timer, 0.0f);
      EXPECT_NEAR(s.air_time, 1.1f, 1e-6f);
      // From the next step it walks: up and out, slowed by gravity.
      const PlayerState next = sim.step(s, {});
      EXPECT_LT(next.velocity.y, 3.5f);
      EXPECT_GT(next.position.y, s.position.y);
      EXPECT_FALSE(next.swimming);
    }
  }
}

// Each case also starts from a swimming state handed in as grounded: the
// swimming move itself leaves the player off the ground.
TEST(Swim, StandsUpWhereTheWaterIsShallow) {
  const struct {
    const char* name;
    float surface, feet;
    float sinking;  // m/s downward at the start, past the diving speed
    bool stands;
  } cases[] = {{"shallow, feet low", 1.1f, 0.05f, 0.0f, true},
               {"shallow, feet on the floor", 1.1f, 0.0f, 0.0f, true},
               {"too deep", 1.25f, 0.05f, 0.0f, false},
               {"feet too high", 1.1f, 0.15f, 0.0f, false},
               // The probe reaches 0.05 below the feet, so it finds no floor
               // here; within its reach every floor is nearer than 0.1.
               {"feet 0.08 above the floor", 1.1f, 0.08f, 0.0f, false},
               // 6 m/s only dragged to about 5.75: the feet end 0.024 above the floor.
               {"feet low only after the move", 1.1f, 0.12f, 6.0f, true}};
  for (const auto& c : cases) {
    for (const bool grounded : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (grounded ? ", handed in grounded" : ""));
      const map::World world = world_of({}, c.surface);
      const Sim sim{world};
      PlayerState before = swimmer({0, c.feet, 0});
      before.velocity.y = -c.sinking;
      before.grounded = grounded;
      const PlayerState s = sim.step(before, {});
      EXPECT_EQ(s.grounded, c.stands);
      EXPECT_EQ(s.swimming, !c.stands);
      if (c.stands) {
        EXPECT_NEAR(feet(s), 0.0f, 1e-6f);
        EXPECT_EQ(s.velocity.y, 0.0f);
      }
    }
  }
}

TEST(Swim, SwimmingUpThePoolRampEndsStandingOnTheShelf) {
  const Sim sim;
  PlayerState s = swimmer({38, 1, 30}, 3.14159265f);  // facing -z, toward the shelf
  int steps = 0;
  while (s.swimming && steps < 600) {
    s = sim.step(s, forward(3.14159265f));
    ++steps;
  }
  EXPECT_FALSE(s.swimming);
  EXPECT_TRUE(s.grounded);
  EXPECT_GT(5.0f - feet(s), 0.0f);
  EXPECT_LT(5.0f - feet(s), 1.2f);
}

// ===========================================================================
// Ledge climbing
// ===========================================================================

// A swimmer at the float line, facing the pool's east wall (x from 47, top
// 5.4; water surface 5) from 0.31 m away.
struct PoolWall : ::testing::Test {
  Sim sim;
  PlayerState start = swimmer({46.69f, 3.6f, 30}, half_pi);
};

TEST_F(PoolWall, AJumpClimbsOntoTheWall) {
  PlayerState s = sim.step(start, jump(keys(false, false, false, false, half_pi)));
  ASSERT_TRUE(s.climb);
  const player::Climb climb = *s.climb;
  EXPECT_EQ(climb.from, start.position);
  EXPECT_NEAR(climb.to.x, 46.69f + 0.85f, 1e-5f);
  EXPECT_NEAR(climb.to.y, 5.4f + 1.125f, 1e-5f);
  EXPECT_EQ(climb.to.z, 30.0f);
  // A rise of 1.8 m: 0.3 + 0.25 * (1.8 - 0.4) / 2.0.
  EXPECT_NEAR(climb.duration, 0.475f, 1e-5f);
  EXPECT_EQ(s.position, start.position);
  EXPECT_EQ(s.velocity, glm::vec3(0.0f));
  EXPECT_TRUE(s.swimming);

  // Each climb step reports its change of position per second; the inputs
  // only turn it.
  int steps = 1;
  while (s.climb) {
    const PlayerState before = s;
    s = sim.step(s, jump(forward(half_pi + 0.1f)));
    ++steps;
    EXPECT_EQ(s.yaw, half_pi + 0.1f);
    if (s.climb) {
      EXPECT_NEAR(glm::length(s.velocity - (s.position - before.position) / dt), 0.0f, 1e-3f);
      EXPECT_EQ(s.depth, before.depth);
      EXPECT_TRUE(s.swimming);
    }
    ASSERT_LT(steps, 60);
  }
  EXPECT_EQ(steps, 1 + 29);  // 0.475 s at 60 steps a second
  EXPECT_EQ(s.position, climb.to);
  EXPECT_TRUE(s.grounded);
  EXPECT_FALSE(s.swimming);
  EXPECT_EQ(s.depth, 0.0f);
  EXPECT_NEAR(s.velocity.x, 0.3f * 7.0f * std::sin(half_pi + 0.1f), 1e-5f);
  EXPECT_EQ(s.velocity.y, 0.0f);
  // Standing on the wall afterwards.
  const PlayerState after = sim.run(s, {}, 30);
  EXPECT_TRUE(after.grounded);
  EXPECT_NEAR(feet(after), 5.4f, 1e-5f);
}

TEST_F(PoolWall, WhoAsksToClimb) {
  const struct {
    const char* name;
    MoveInput input;
    bool auto_climb;
    float feet;
    bool climbs;
  } cases[] = {
      {"jump", jump(keys(false, false, false, false, half_pi)), false, 3.6f, true},
      {"rise", rise(keys(false, false, false, false, half_pi)), false, 3.6f, true},
      {"forward alone", forward(half_pi), false, 3.6f, false},
      {"forward with auto climb", forward(half_pi), true, 3.6f, true},
      {"jump 0.35 below the float line", jump(keys(false, false, false, false, half_pi)), false,
       3.25f, true},
      {"jump too deep", jump(keys(false, false, false, false, half_pi)), false, 3.15f, false},
      {"facing away", jump(keys(false, false, false, false, -half_pi)), false, 3.6f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim with = sim;
    with.water.auto_climb_on_forward = c.auto_climb;
    PlayerState s = start;
    s.position.y = c.feet + player::feet_below_center;
    const PlayerState after = with.step(s, c.input);
    EXPECT_EQ(after.climb.has_value(), c.climbs);
    // The step that starts a climb spends the jump that asked for it.
    if (c.climbs) {
      EXPECT_EQ(after.jump_timer, 0.0f);
    }
  }
}

TEST_F(PoolWall, ALedgeTooHighHopsInstead) {
  Sim low = sim;
  low.water.climb_height = 0.3f;  // the wall's top is 0.4 above the surface
  const PlayerState s = low.step(start, jump(keys(false, false, false, false, half_pi)));
  EXPECT_FALSE(s.climb);
  EXPECT_FALSE(s.swimming);
  EXPECT_EQ(s.velocity.y, 3.5f);
}

TEST(Climb, NeedsHeadRoomOverTheLedge) {
  // Water to 5, a wall from x = 2 with its top at 5.4, and a slab over the
  // wall's top (from x = 2.45, clear of the ledge ray at x = 2.39) whose
  // underside is `gap` above the top.
  const struct {
    std::optional<float> gap;
    bool climbs;
  } cases[] = {{std::nullopt, true}, {0.1f, false}, {1.0f, false}, {1.8f, false}, {1.9f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap.value_or(-1));
    std::vector<map::Block> blocks{box({3, 2.7f, 0}, {1, 2.7f, 10})};
    if (c.gap) blocks.push_back(box({3.225f, 5.4f + *c.gap + 0.05f, 0}, {0.775f, 0.05f, 10}));
    const map::World world = world_of(blocks, 5.0f);
    const Sim sim{world};
    const PlayerState s = sim.step(swimmer({1.69f, 3.6f, 0}, half_pi),
                                   jump(keys(false, false, false, false, half_pi)));
    EXPECT_EQ(s.climb.has_value(), c.climbs);
    // Without room to climb, the jump at the float line hops out instead.
    EXPECT_EQ(s.swimming, c.climbs);
    EXPECT_EQ(s.velocity.y, c.climbs ? 0.0f : 3.5f);
  }
}

TEST(Climb, ASteepLedgeIsNoLedge) {
  // A wall turned 60 degrees about z: its face under the ledge ray slopes.
  const float h = 60.0f * 3.14159265f / 360.0f;
  const map::Block slope{
      glm::quat(std::cos(h), 0, 0, std::sin(h)), {3.2f, 4.6f, 0}, {1, 1, 10}, glm::vec3(0.5f)};
  const map::World world = world_of({slope}, 5.0f);
  const auto hit = world.cast_ray({2.39f, 6.2f, 0}, {0, -1, 0}, 2.0f);
  ASSERT_TRUE(hit && hit->normal);
  ASSERT_LT(hit->normal->y, 0.7f);
  ASSERT_GT(6.2f - hit->distance, 3.8f);
  const Sim sim{world};
  const PlayerState s =
      sim.step(swimmer({1.69f, 3.6f, 0}, half_pi), jump(keys(false, false, false, false, half_pi)));
  EXPECT_FALSE(s.climb);
}

// ===========================================================================
// Degenerate settings and inputs
// ===========================================================================

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const PlayerState& s) {
  bool ok = finite(s.position) && finite(s.velocity) && std::isfinite(s.yaw) &&
            std::isfinite(s.air_time) && std::isfinite(s.jump_timer) && std::isfinite(s.depth) &&
            std::isfinite(s.splash);
  if (s.climb) {
    ok = ok && finite(s.climb->from) && finite(s.climb->to) && std::isfinite(s.climb->elapsed) &&
         std::isfinite(s.climb->duration);
  }
  return ok;
}

// A short tour touching every phase: walk and jump on land, rush, run into
// the pool over its wall ramp, swim, climb out at the east wall.
std::vector<std::pair<PlayerState, MoveInput>> tour() {
  std::vector<std::pair<PlayerState, MoveInput>> legs;
  legs.push_back({PlayerState::fresh({0, 1.175f, 0}), jump(forward(0.5f))});
  legs.push_back({standing({0, 0, 0}), rushing({6, 0, 8}, 20, 1)});
  legs.push_back({standing({38, 0, 0}), jump(forward())});  // up the wall ramp, into the pool
  legs.push_back({swimmer({40, 2, 30}), rise(forward(half_pi), 0.3f)});
  legs.push_back({swimmer({46.69f, 3.6f, 30}, half_pi), jump(forward(half_pi))});
  legs.push_back({swimmer({40, 3.6f, 30}), jump()});
  return legs;
}

TEST(Degenerate, SettingsNeverPutNaNOrInfinityIntoTheState) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f,   -1.0f, -60.0f, 1e30f,
                          -1e30f, inf,   -inf,   std::numeric_limits<float>::quiet_NaN()};
  const auto check = [](const MovementSettings& m, const WaterSettings& w, const char* what) {
    for (const auto& [start, input] : tour()) {
      PlayerState s = start;
      for (int i = 0; i < 90; ++i) {
        s = player::step(s, input, m, w, level(), dt);
        ASSERT_TRUE(finite(s)) << what << " at step " << i;
        ASSERT_GE(s.jump_timer, 0.0f);
        ASSERT_GE(s.depth, 0.0f);
      }
    }
  };
  for (const float v : values) {
    SCOPED_TRACE(v);
    for (int field = 0; field < 14; ++field) {
      MovementSettings m;
      (&m.run_speed)[field] = v;
      check(m, {}, "movement field");
    }
    for (int field = 0; field < 15; ++field) {
      WaterSettings w;
      (&w.swim_speed)[field] = v;
      check({}, w, "water field");
    }
  }
}

TEST(Degenerate, NamedCasesActAsZero) {
  const Sim base;
  {
    // No run speed: swimming has no key speed at all.
    Sim sim = base;
    sim.movement.run_speed = 0.0f;
    const PlayerState s = sim.run(swimmer({38, 2, 25}), forward(), 30);
    EXPECT_EQ(horizontal_speed(s), 0.0f);
  }
  // A negative product under the jump's root: the jump has no speed, so
  // only gravity acts (upward, when it is negative).
  const struct {
    float gravity, jump_height, vy;
    bool grounded;
  } jumps[] = {{-21.0f, 1.5f, 21.0f * dt, false}, {21.0f, -1.5f, 0.0f, true}};
  for (const auto& c : jumps) {
    SCOPED_TRACE(c.gravity);
    Sim sim = base;
    sim.movement.gravity = c.gravity;
    sim.movement.jump_height = c.jump_height;
    const PlayerState s = sim.step(standing({0, 0, 0}), jump());
    EXPECT_NEAR(s.velocity.y, c.vy, 1e-5f);
    EXPECT_EQ(s.grounded, c.grounded);
  }
}

TEST(Degenerate, NonFiniteInputsKeepTheStateFinite) {
  const Sim sim;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  MoveInput bad_yaw = forward(nan);
  MoveInput bad_pitch = forward();
  bad_pitch.pitch = inf;
  const MoveInput bad_rush = rushing({nan, 0, 3}, 20, 1, forward(0.2f));
  const MoveInput bad_speed = rushing({5, 0, 3}, inf, 1);
  for (const MoveInput& in : {bad_yaw, bad_pitch, bad_rush, bad_speed}) {
    for (const PlayerState& start : {standing({0, 0, 0}, 0.7f), swimmer({38, 2, 25}, 0.7f)}) {
      const PlayerState s = sim.run(start, in, 20);
      EXPECT_TRUE(finite(s));
    }
  }
  EXPECT_EQ(sim.step(standing({0, 0, 0}, 0.7f), bad_yaw).yaw, 0.7f);
  // A broken rush is no rush: the keys act.
  EXPECT_GT(sim.run(standing({0, 0, 0}), bad_rush, 10).velocity.z, 1.0f);
}

TEST(Rush, VerdictsAfterAStep) {
  player::PlayerState grounded;
  grounded.grounded = true;
  const player::Rush rush{{10.0f, 0.0f, 0.0f}, 20.0f, 2.0f};
  const auto at = [&](float x_new, bool ground = true, bool swim = false) {
    player::PlayerState s = grounded;
    s.position = {x_new, 1.125f, 0.0f};
    s.grounded = ground;
    s.swimming = swim;
    return s;
  };
  const struct {
    const char* what;
    float old_x;
    player::PlayerState state;
    std::optional<player::ChargeEnd> verdict;
  } cases[] = {
      {"arrived within 5 cm", 7.5f, at(7.96f), player::ChargeEnd::Arrived},
      {"water", 0.0f, at(0.33f, true, true), player::ChargeEnd::Water},
      {"ledge", 0.0f, at(0.33f, false), player::ChargeEnd::Ledge},
      {"wall: under 40 %", 0.0f, at(0.1f), player::ChargeEnd::Wall},
      {"going on", 0.0f, at(0.3f), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(player::judge_rush(rush, {c.old_x, 1.125f, 0.0f}, c.state, 1.0f / 60.0f), c.verdict);
  }
}

TEST(AsksForMovement, AnyKeyJumpRiseDiveOrRush) {
  EXPECT_FALSE(player::asks_for_movement(player::MoveInput{}));
  player::MoveInput turning;
  turning.yaw = 1.0f;
  turning.pitch = 0.5f;
  EXPECT_FALSE(player::asks_for_movement(turning));  // turning is not moving
  const std::function<void(player::MoveInput&)> asks[] = {
      [](auto& in) { in.keys.forward = true; }, [](auto& in) { in.keys.back = true; },
      [](auto& in) { in.keys.left = true; },    [](auto& in) { in.keys.right = true; },
      [](auto& in) { in.jump = true; },         [](auto& in) { in.rise = true; },
      [](auto& in) { in.dive = true; },
      [](auto& in) { in.rush = player::Rush{{1.0f, 0.0f, 0.0f}, 20.0f, 2.0f}; },
  };
  for (size_t i = 0; i < std::size(asks); ++i) {
    player::MoveInput in;
    asks[i](in);
    EXPECT_TRUE(player::asks_for_movement(in)) << i;
  }
}

}  // namespace

// ===========================================================================
// Thresholds and equality edges, each pinned by a case on either side
// ===========================================================================

// A wall from x = 2 whose top is `top`, beside a swimmer 0.31 m away facing
// it, in water up to 5.
struct Wall {
  float top;
  map::World world = world_of({box({3, top / 2, 0}, {1, top / 2, 10})}, 5.0f);
};

std::optional<player::Climb> climb_after_jump(const Wall& wall, float feet_y,
                                              const WaterSettings& water) {
  Sim sim{wall.world};
  sim.water = water;
  return sim.step(swimmer({1.69f, feet_y, 0}, half_pi),
                  jump(keys(false, false, false, false, half_pi)))
      .climb;
}

TEST(Climb, TheLedgeRayReachesFromAboveTheHighestLedgeToBelowTheSurface) {
  // The ray starts 0.2 above surface + climb height (6.2) and is 1 + climb
  // height long, so it ends 0.8 below the surface; the ledge must be at
  // least 0.2 above the feet.
  WaterSettings water;
  const struct {
    const char* name;
    float top, feet, float_depth;
    bool climbs;
  } cases[] = {
      {"0.75 below the surface", 4.25f, 3.6f, 1.4f, true},
      {"0.85 below the surface", 4.15f, 3.6f, 1.4f, false},
      {"0.1 above the highest", 6.1f, 3.6f, 1.4f, false},
      {"0.1 below the highest", 5.9f, 3.6f, 1.4f, true},
      // A shallow float line lets the feet come near the ledge.
      {"0.25 above the feet", 4.45f, 4.2f, 0.5f, true},
      {"0.15 above the feet", 4.45f, 4.3f, 0.5f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    water.float_depth = c.float_depth;
    EXPECT_EQ(climb_after_jump(Wall{c.top}, c.feet, water).has_value(), c.climbs);
  }
}

TEST(Climb, DurationFloors) {
  // Float line 4.9 and highest ledge 5.2: the share's divisor
  // 0.1 + 0.2 - 0.4 is floored at 0.1, so a rise of 0.45 is half way.
  WaterSettings water;
  water.float_depth = 0.1f;
  water.climb_height = 0.2f;
  std::optional<player::Climb> c = climb_after_jump(Wall{5.15f}, 4.7f, water);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->duration, 0.3f + 0.25f * 0.5f, 1e-5f);

  // However short the configured times, a climb takes 0.05 s.
  water.climb_time_min = water.climb_time_max = 0.01f;
  c = climb_after_jump(Wall{5.15f}, 4.7f, water);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->duration, 0.05f);
}

TEST(Climb, TheRisingShareOfTheClimbIsKeptBetweenAFifthAndNineTenths) {
  // A climb of one second: the rise takes share r of it and the move across
  // the rest, r = rise / (rise + run) kept within [0.2, 0.9].
  const auto ease = [](float a) { return a * a * (3.0f - 2.0f * a); };
  const struct {
    const char* name;
    glm::vec3 to;
    float share;
  } cases[] = {{"nearly straight up", {0, 10, 0.001f}, 0.9f},
               {"nearly flat", {10, 0.01f, 0}, 0.2f},
               {"even", {1, 1, 0}, 0.5f}};
  const Sim sim;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const float u : {0.1f, 0.45f, 0.85f, 0.95f}) {
      SCOPED_TRACE(u);
      PlayerState s = PlayerState::fresh({0, 0, 0});
      s.climb = player::Climb{{0, 0, 0}, c.to, u - dt, 1.0f};
      const float t = (u - dt) + dt;
      s = sim.step(s, {});
      glm::vec3 expected;
      if (t < c.share) {
        expected = {0, c.to.y * ease(t / c.share), 0};
      } else {
        const float w = ease((t - c.share) / (1.0f - c.share));
        expected = {c.to.x * w, c.to.y, c.to.z * w};
      }
      EXPECT_NEAR(glm::length(s.position - expected), 0.0f, 1e-4f);
    }
  }
}

TEST(Climb, EndsInTheStepThatReachesItsDurationExactly) {
  const Sim sim;
  PlayerState s = PlayerState::fresh({0, 0, 0});
  s.climb = player::Climb{{0, 0, 0}, {0.85f, 1, 0}, 0.25f, 0.25f + dt};
  s = sim.step(s, {});
  EXPECT_FALSE(s.climb);
  EXPECT_TRUE(s.grounded);
  EXPECT_EQ(s.position, glm::vec3(0.85f, 1, 0));
}

TEST_F(Swimming, SwimmingLastsExactlyWhileAWaterSurfaceIsFound) {
  // The water box ends at x = 50. Above the surface but inside the box a
  // swimmer still swims; leaving the box ends it.
  PlayerState above = swimmer({0, 10.1f, 0});
  above = sim.step(above, {});
  EXPECT_TRUE(above.swimming);
  EXPECT_EQ(above.depth, 0.0f);

  PlayerState leaving = swimmer({49.99f, 5, 0}, half_pi);
  leaving.velocity = {4.5f, 0, 0};
  leaving = sim.step(leaving, forward(half_pi));
  ASSERT_GT(leaving.position.x, 50.0f);
  EXPECT_FALSE(leaving.swimming);
}

TEST_F(Swimming, SwimmingStartsOnlyWhenNotRisingAndClearsGrounded) {
  // Feet on the floor under 10 m of water.
  const PlayerState standing_deep = sim.step(standing({0, 0, 0}), {});
  EXPECT_TRUE(standing_deep.swimming);
  EXPECT_FALSE(standing_deep.grounded);

  PlayerState rising = PlayerState::fresh({0, 3 + player::feet_below_center, 0});
  rising.velocity.y = 2.0f;
  rising = sim.step(rising, {});
  ASSERT_GT(rising.velocity.y, 0.0f);
  EXPECT_FALSE(rising.swimming);
}

TEST_F(Swimming, ThePastTheSpeedLimitDragStartsAMillimetrePerSecondAbove) {
  // At most 0.001 m/s above a swimming speed a swimmer is steered (toward
  // rest at 18 m/s^2 horizontally, here); beyond that only dragged.
  const float rate = 4.5f / 0.25f;
  const auto dragged = [](float v, float k) { return v / (1.0f + k * dt * (1.5f + 0.55f * v)); };
  const struct {
    const char* name;
    glm::vec3 velocity;
    glm::vec3 expected;
  } cases[] = {
      {"4.5005 across", {4.5005f, 0, 0}, {4.5005f - rate * dt, 0, 0}},
      {"4.502 across", {4.502f, 0, 0}, {dragged(4.502f, 1.0f), 0, 0}},
      {"3.0005 down", {0, -3.0005f, 0}, {0, -3.0005f + std::max(rate, 2.0f) * dt, 0}},
      {"3.002 down", {0, -3.002f, 0}, {0, -dragged(3.002f, 1.0f), 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerState s = swimmer({0, 5, 0});
    s.velocity = c.velocity;
    s = sim.step(s, {});
    EXPECT_NEAR(glm::length(s.velocity - c.expected), 0.0f, 1e-4f);
  }
}

TEST(Step, AJumpSetsTheAirTimePastCoyoteTime) {
  const Sim sim;
  const PlayerState s = sim.step(standing({0, 0, 0}), jump());
  EXPECT_FLOAT_EQ(s.air_time, sim.movement.coyote_time + 1.0f + dt);
}

TEST(Step, CoyoteTimeIncludesItsLastInstant) {
  const Sim sim;
  for (const float extra : {0.0f, 0.001f}) {
    SCOPED_TRACE(extra);
    PlayerState s = PlayerState::fresh({0, 5, 0});
    s.air_time = sim.movement.coyote_time + extra;
    s = sim.step(s, jump());
    EXPECT_EQ(s.velocity.y > 7.0f, extra == 0.0f);
  }
}

TEST(Wading, ASplashCountsFeetStartingExactlyAtTheSurface) {
  const map::World world = world_of({}, 1.0f);
  const Sim sim{world};
  PlayerState s = PlayerState::fresh({0, 1 + player::feet_below_center, 0});
  s.velocity = {0, -5, 0};
  s = sim.step(s, {});
  EXPECT_FLOAT_EQ(s.splash, 5.0f);
}

TEST(Rush, ArrivesWhenTheStepCoversExactlyWhatRemains) {
  // 3 m away with a stop distance of 2: 60 m/s covers the remaining 1 m in
  // one step and the rush stops there.
  const Sim sim;
  const PlayerState s = sim.step(standing({0, 0, 0}), rushing({0, 0, 3}, 60, 2));
  EXPECT_NEAR(s.position.z, 1.0f, 1e-5f);
  EXPECT_EQ(horizontal_speed(s), 0.0f);
}

TEST(Rush, TurnsBeyondAMillimetreAndMovesBeyondATenthOfOne) {
  const Sim sim;
  const struct {
    float away;
    bool turns, moves;
  } cases[] = {{0.002f, true, true}, {0.0005f, false, true}, {0.00005f, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.away);
    const PlayerState s =
        sim.step(standing({0, 0, 0}), rushing({c.away, 0, 0}, 20, 0, keys(false, false, false, false, 1.0f)));
    EXPECT_EQ(s.yaw != 1.0f, c.turns);
    EXPECT_EQ(s.position.x != 0.0f, c.moves);
  }
}

TEST(MoveOnLand, AirborneAndSlowGroundedRushesReachTheirFloors) {
  // In the air a rush looks 1.6 m below the feet; on the ground at least
  // 0.35 m, however slow the rush and low the step height.
  const struct {
    const char* name;
    bool grounded;
    float drop;
    bool lands;
  } cases[] = {{"in the air 1.55 up", false, 1.55f, true},
               {"in the air 1.65 up", false, 1.65f, false},
               // The ball rounds the edge off by 0.064 m before the drop.
               {"walking rush off 0.39", true, 0.39f, true},
               {"walking rush off 0.45", true, 0.45f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const map::World world = world_of({box({-10, c.drop / 2, 0}, {10, c.drop / 2, 5})});
    Sim sim{world};
    sim.movement.step_height = 0;
    PlayerState s;
    if (c.grounded) {
      s = standing({-0.01f, c.drop, 0}, half_pi);
      while (s.grounded && feet(s) > c.drop - 0.1f) s = sim.step(s, rushing({30, 0, 0}, 1, 0));
    } else {
      s = PlayerState::fresh({5, c.drop + player::feet_below_center, 0}, half_pi);
      s = sim.step(s, rushing({30, 0, 0}, 1, 0));
    }
    EXPECT_EQ(s.grounded, c.lands);
    if (c.lands) {
      EXPECT_NEAR(feet(s), 0.0f, 1e-5f);
    }
  }
}

TEST(MoveOnLand, TheBlockedRuleKeepsSpeedsWithinAMillimetrePerSecond) {
  const struct {
    float achieved;
    float kept;
  } cases[] = {{0.9995f, 1.0f}, {0.9985f, 0.9985f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.achieved);
    const glm::vec3 v = player::blocked({1, -3, 0}, {c.achieved, 0, 0}, 1.0f);
    EXPECT_EQ(v, glm::vec3(c.kept, -3, 0));
  }
}
