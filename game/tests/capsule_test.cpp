#include "game/capsule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "game/tests/level_support.hpp"

namespace {

constexpr float dt = 1.0f / 60.0f;
constexpr float pi = 3.14159265f;

using level_test::box;
using level_test::world_of;

// The deepest overlap of the player capsule at `center`; negative when clear.
float deepest(const map::World& world, glm::vec3 center) {
  float worst = -std::numeric_limits<float>::infinity();
  for (const map::Contact& c : world.capsule_contacts(player::player_capsule, center)) {
    worst = std::max(worst, c.depth);
  }
  return worst;
}

glm::vec3 move(const map::World& world, glm::vec3 at, glm::vec3 translation,
               float max_slope_degrees = 45.0f) {
  return player::move_capsule(world, at, translation, dt, max_slope_degrees);
}

// A board 4 m wide and 0.4 m thick, tilted by `degrees` so that it rises
// toward +z, centred at (0, 2, 0).
struct Ramp {
  float degrees;
  glm::vec3 center{0.0f, 2.0f, 0.0f};

  map::Block block() const {
    const float h = -degrees * pi / 360.0f;
    return map::Block{
        glm::quat(std::cos(h), std::sin(h), 0, 0), center, {2.0f, 0.2f, 6.0f}, glm::vec3(0.5f)};
  }
  // Outward unit normal of the top face.
  glm::vec3 normal() const {
    const float a = degrees * pi / 180.0f;
    return {0.0f, std::cos(a), -std::sin(a)};
  }
  // Capsule centre whose lower ball is `gap` clear of the top face, above the
  // board's middle.
  glm::vec3 resting(float gap) const {
    const glm::vec3 ball = center + normal() * (0.2f + player::player_capsule.radius + gap);
    return ball + glm::vec3(0.0f, player::player_capsule.half_height, 0.0f);
  }
  // How far the lower ball of a capsule centred at `at` is from the top face.
  float gap(glm::vec3 at) const {
    const glm::vec3 ball = at - glm::vec3(0.0f, player::player_capsule.half_height, 0.0f);
    return glm::dot(ball - center, normal()) - 0.2f - player::player_capsule.radius;
  }
};

TEST(MoveCapsule, OpenSpaceAchievesTheWholeTranslationExactly) {
  const map::World world = world_of({});
  const glm::vec3 at(0.1f, 3.3f, -7.7f);
  for (const glm::vec3 t :
       {glm::vec3(0.3f, 0.0f, 0.1f), glm::vec3(-2.0f, 0.7f, 5.0f), glm::vec3(0.0f, -0.1f, 0.0f)}) {
    SCOPED_TRACE(t.x);
    EXPECT_EQ(move(world, at, t), t);
  }
  EXPECT_EQ(move(world, at, glm::vec3(0.0f)), glm::vec3(0.0f));
}

TEST(MoveCapsule, ZeroOrNonFiniteTranslationAchievesZero) {
  // Even from an overlap: nothing is asked, nothing moves.
  const map::World world = world_of({box({2, 2, 0}, {1, 2, 5})});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const glm::vec3 t : {glm::vec3(0.0f), glm::vec3(nan, 0, 0), glm::vec3(0, inf, 0)}) {
    EXPECT_EQ(move(world, {0.8f, 2, 0}, t), glm::vec3(0.0f));
  }
}

TEST(MoveCapsule, PushesOutOfAnOverlapBeforeMoving) {
  // A wall from x = 1 to 3; the capsule (radius 0.3) at x = 0.8 overlaps it
  // by 0.1 m.
  const map::World world = world_of({box({2, 2, 0}, {1, 2, 5})});
  const glm::vec3 at(0.8f, 2.0f, 0.0f);
  ASSERT_NEAR(deepest(world, at), 0.1f, 1e-3f);
  const struct {
    const char* name;
    glm::vec3 translation;
  } cases[] = {{"along the wall", {0, 0, 0.5f}},
               {"into the wall", {0.3f, 0, 0}},
               {"away from it", {-0.2f, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::vec3 r = move(world, at, c.translation);
    EXPECT_LE(deepest(world, at + r), 0.0f);
    EXPECT_LE(r.x, -0.1f);
    EXPECT_NEAR(r.z, c.translation.z, 1e-3f);
  }
}

TEST(MoveCapsule, NeverEndsPenetratingFromAClearStart) {
  // Random moves among the level's pillars, stairs, ramps, turned cube and
  // pool: whatever the capsule meets, it ends no deeper than the skin.
  const map::World world = map::test_world();
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const glm::vec3 spots[] = {{18, 1.5f, -12}, {-8, 1.5f, 11.5f}, {11, 2.5f, 15},
                             {10, 1.2f, -22}, {38, 3.0f, 22},    {-24, 1.2f, -10}};
  int moves = 0;
  for (int i = 0; i < 1500; ++i) {
    const glm::vec3 spot = spots[i % std::size(spots)];
    const glm::vec3 at = spot + glm::vec3(unit(rng) * 4, unit(rng) * 1.5f, unit(rng) * 4);
    if (deepest(world, at) > 0.0f) continue;
    const glm::vec3 t(unit(rng) * 2, unit(rng), unit(rng) * 2);
    const glm::vec3 r = move(world, at, t);
    ++moves;
    SCOPED_TRACE(::testing::Message() << "move " << i);
    ASSERT_LE(deepest(world, at + r), player::capsule_skin);
  }
  EXPECT_GT(moves, 500);
}

TEST(MoveCapsule, SlidesAlongAWallAndStopsInACorner) {
  // A wall on x >= 1, and a second one on z >= 1 for the corner.
  const map::Block wall_x = box({2, 2, 0}, {1, 2, 10});
  const map::Block wall_z = box({0, 2, 2}, {10, 2, 1});
  const glm::vec3 at(0.5f, 1.5f, 0.0f);  // 0.2 m from the x wall
  {
    const map::World world = world_of({wall_x});
    const glm::vec3 r = move(world, at, {1, 0, 1});
    EXPECT_NEAR(r.x, 0.2f - player::capsule_skin, 2e-3f);
    EXPECT_NEAR(r.z, 1.0f, 2e-3f);  // the whole along-wall part
    EXPECT_NEAR(r.y, 0.0f, 1e-5f);
  }
  {
    const map::World world = world_of({wall_x, wall_z});
    const glm::vec3 corner_at(0.5f, 1.5f, 0.5f);
    const glm::vec3 r = move(world, corner_at, {1, 0, 1});
    EXPECT_NEAR(r.x, 0.2f - player::capsule_skin, 2e-3f);
    EXPECT_NEAR(r.z, 0.2f - player::capsule_skin, 2e-3f);
    // Pressing on into the corner goes nowhere.
    const glm::vec3 again = move(world, corner_at + r, {0.5f, 0, 0.3f});
    EXPECT_LT(glm::length(again), 1e-3f);
  }
}

TEST(MoveCapsule, ClimbsFlatRampsButGainsNoHeightOnSteepOnes) {
  const struct {
    float degrees;
    bool climbs;
  } cases[] = {{20, true}, {35, true}, {44, true}, {46, false}, {60, false}, {80, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const Ramp ramp{c.degrees};
    const map::World world = world_of({ramp.block()});
    const glm::vec3 at = ramp.resting(0.05f);
    const glm::vec3 r = move(world, at, {0, 0, 1});  // uphill, horizontally
    if (c.climbs) {
      // It goes up along the surface, one skin clear of it.
      EXPECT_GT(r.z, 0.5f);
      EXPECT_GT(r.y, 0.3f * r.z * std::tan(c.degrees * pi / 180.0f));
      EXPECT_NEAR(ramp.gap(at + r), player::capsule_skin, 2e-3f);
    } else {
      EXPECT_LE(r.y, 1e-4f);
      EXPECT_LT(r.z, 0.1f);
    }
    EXPECT_LE(deepest(world, at + r), player::capsule_skin);
  }
}

TEST(MoveCapsule, TheSlopeLimitIsTheSettingGiven) {
  const Ramp ramp{40};
  const map::World world = world_of({ramp.block()});
  const glm::vec3 at = ramp.resting(0.05f);
  EXPECT_GT(move(world, at, {0, 0, 1}, 45.0f).y, 0.3f);
  EXPECT_LE(move(world, at, {0, 0, 1}, 35.0f).y, 1e-4f);
}

TEST(MoveCapsule, ADownwardMoveStaysOnFlatSlopesAndSlidesOnSteepOnes) {
  const struct {
    float degrees;
    bool slides;
  } cases[] = {{0, false}, {20, false}, {40, false}, {50, true}, {65, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const Ramp ramp{c.degrees};
    const map::World world = world_of({ramp.block()});
    const glm::vec3 at = ramp.resting(0.2f);
    const glm::vec3 r = move(world, at, {0, -1, 0});
    if (c.slides) {
      EXPECT_LT(r.z, -0.1f);  // down the slope, toward -z
    } else {
      EXPECT_NEAR(r.z, 0.0f, 1e-3f);
      EXPECT_NEAR(r.x, 0.0f, 1e-6f);
      // It lands one skin above the surface, measured along the normal.
      EXPECT_NEAR(-r.y * ramp.normal().y, 0.2f - player::capsule_skin, 2e-3f);
    }
    EXPECT_LE(deepest(world, at + r), player::capsule_skin);
  }
}

TEST(MoveCapsule, ACeilingStopsUpwardMotion) {
  // The capsule's top is 0.675 above its centre; the ceiling is 0.2 above it.
  const map::World world = world_of({box({0, 3.375f, 0}, {5, 0.5f, 5})});
  const glm::vec3 r = move(world, {0, 2, 0}, {0.5f, 1, 0});
  EXPECT_NEAR(r.y, 0.2f - player::capsule_skin, 2e-3f);
  EXPECT_NEAR(r.x, 0.5f, 2e-3f);  // and slides along it
}

TEST(MoveCapsule, ALongMoveNeverPassesThroughAThinBox) {
  // A 2 cm sheet at z = 5, and moves of up to 100 m at it.
  const map::World world = world_of({box({0, 2, 5}, {10, 3, 0.01f})});
  for (const float length : {1.0f, 10.0f, 100.0f}) {
    SCOPED_TRACE(length);
    for (const glm::vec3 dir : {glm::vec3(0, 0, 1), glm::normalize(glm::vec3(0.5f, 0.1f, 1))}) {
      const glm::vec3 r = move(world, {0, 2, 0}, dir * length);
      const float stop = 5.0f - 0.01f - player::player_capsule.radius;
      EXPECT_LE(r.z, stop);
      if (length >= 10.0f) {
        EXPECT_NEAR(r.z, stop - player::capsule_skin, 2e-3f);
      }
    }
  }
}

}  // namespace
