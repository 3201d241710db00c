/*
 * Checks where the camera stands after single frames of 1/60 s, in small worlds built from boxes
 * and water. A rig carries yaw, pitch, distance and smoothed height from one call to the next, and
 * each frame may change them, so the tests read the rig as well as the returned camera. Expected
 * values follow from exponential easing, 1 - exp(-rate * dt), or from the geometry.
 */
#include "client/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace client {
namespace {

constexpr float dt = 1.0f / 60.0f;

map::World world_of(std::vector<map::Block> blocks, std::vector<map::Water> water = {}) {
  return map::World{map::build_physics(blocks), std::move(water)};
}

map::Block box(glm::vec3 center, glm::vec3 half) {
  map::Block b;
  b.center = center;
  b.half_extents = half;
  return b;
}

struct Rig {
  float yaw = 0;
  float pitch = 0;
  float distance = 5;
  // x is the first smoothing stage, which follows the feet; y is the second, which follows x.
  glm::vec2 eye_height{0.0f, 0.0f};

  engine::Camera place(const map::World& world, glm::vec3 feet, bool grounded = true, bool in_game = true) {
    return place_camera(yaw, pitch, distance, eye_height,
                        CameraFrame{.dt = dt, .feet = feet, .grounded = grounded, .in_game = in_game}, world);
  }
};

TEST(Camera, LooksFromBehindAtTheHead) {
  const map::World world = world_of({});
  Rig rig;
  const engine::Camera camera = rig.place(world, {2, 0, 3});
  EXPECT_FLOAT_EQ(camera.fov_y, 1.2217305f);
  EXPECT_EQ(camera.target, glm::vec3(2, 1.5f, 3));
  // Yaw 0 puts the eye on the -z side, behind a player facing +z.
  EXPECT_NEAR(camera.eye.x, 2, 1e-5);
  EXPECT_NEAR(camera.eye.y, 1.5f, 1e-5);
  EXPECT_NEAR(camera.eye.z, -2, 1e-5);
  EXPECT_FALSE(camera.underwater);
}

TEST(Camera, HeightSmoothing) {
  const map::World world = world_of({});
  // About 0.393 of the gap closes per frame in the first stage and 0.259 in the second.
  const float first = 1 - std::exp(-30 * dt);
  const float second = 1 - std::exp(-18 * dt);
  {
    SCOPED_TRACE("a step up of 0.5 m is eased by both stages");
    Rig rig;
    rig.place(world, {0, 0.5f, 0});
    EXPECT_FLOAT_EQ(rig.eye_height.x, first * 0.5f);
    // The second stage chases the first one's new value, not the feet: x becomes about 0.197 and y
    // about 0.051.
    EXPECT_FLOAT_EQ(rig.eye_height.y, second * first * 0.5f);
  }
  {
    SCOPED_TRACE("a drop of 3 m passes the first stage at once");
    Rig rig;
    rig.eye_height = {3, 3};
    rig.place(world, {0, 0, 0});
    EXPECT_FLOAT_EQ(rig.eye_height.x, 0);
    EXPECT_FLOAT_EQ(rig.eye_height.y, 3 - second * 3);
  }
  // Grounded, the first stage eases changes under 2 m and takes the rest at once.
  const struct {
    float from, to;
    bool eased;
  } changes[] = {{0, 1.9f, true}, {0, 2.0f, false}, {0, 2.5f, false}, {2.5f, 0, false}, {1.9f, 0, true}};
  for (const auto& c : changes) {
    SCOPED_TRACE(testing::Message() << "grounded from " << c.from << " to " << c.to);
    Rig rig;
    // Both stages start settled at the old height, so the frame shows this one change alone: 0 to
    // 1.9 gives about 0.748, while 2.0 is already taken whole.
    rig.eye_height = {c.from, c.from};
    rig.place(world, {0, c.to, 0});
    EXPECT_FLOAT_EQ(rig.eye_height.x, c.eased ? c.from + first * (c.to - c.from) : c.to);
  }
  {
    SCOPED_TRACE("airborne, even a small change is not eased by the first stage");
    Rig rig;
    rig.place(world, {0, 0.5f, 0}, false);
    EXPECT_FLOAT_EQ(rig.eye_height.x, 0.5f);
  }
}

TEST(Camera, WallBehindPullsTheEyeIn) {
  struct Case {
    const char* name;
    float face_z;  // the wall's face toward the player, behind on -z
    float distance;
  };
  const Case cases[] = {
      {"wall 1.5 m behind", -1.5f, 1.25f},
      {"wall 0.65 m behind: still 0.4", -0.65f, 0.4f},
      {"wall 0.3 m behind: still 0.4", -0.3f, 0.4f},
      {"wall 6 m behind: out of reach", -6.0f, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The centre lies half a metre behind the face because the box is 1 m thick. The eye stops
    // 0.25 m short of the face, so 1.5 gives 1.25; for 0.3 that would leave 0.05, and the minimum
    // of 0.4 wins.
    const map::World world = world_of({box({0, 1.5f, c.face_z - 0.5f}, {3, 3, 0.5f})});
    Rig rig;
    const engine::Camera camera = rig.place(world, {0, 0, 0});
    // One frame is enough to come in from 5: pulling in isn't eased, unlike moving back out.
    EXPECT_NEAR(rig.distance, c.distance, 1e-5);
    EXPECT_NEAR(camera.eye.z, -c.distance, 1e-5);
  }
}

TEST(Camera, StartInsideGeometryKeepsTheNearestDistance) {
  // The box spans 0.5 to 2.5 m in height, so the look-at point at 1.5 m is its very centre.
  const map::World world = world_of({box({0, 1.5f, 0}, {1, 1, 1})});
  Rig rig;
  rig.place(world, {0, 0, 0});
  EXPECT_FLOAT_EQ(rig.distance, 0.4f);
}

TEST(Camera, RecedesGentlyNeverBeyondFive) {
  const map::World world = world_of({});
  Rig rig;
  rig.distance = 1.25f;
  rig.place(world, {0, 0, 0});
  // About 0.064 of the missing 3.75 m is regained in one frame, giving roughly 1.492.
  EXPECT_FLOAT_EQ(rig.distance, 1.25f + (1 - std::exp(-4 * dt)) * (5 - 1.25f));
  for (int i = 0; i < 2000; ++i) rig.place(world, {0, 0, 0});
  EXPECT_LE(rig.distance, 5.0f);
  EXPECT_NEAR(rig.distance, 5.0f, 1e-4);
}

TEST(Camera, UnderwaterWhenTheEyeIsBelowTheSurface) {
  // Pool of water 1 m deep around the player; the look-at point (1.5 m) is
  // above the surface, the eye looking up from below is under it.
  const map::World world = world_of({}, {map::Water{{-10, 0, -10}, {10, 1, 10}}});
  Rig rig;
  rig.pitch = -0.3f;
  const engine::Camera below = rig.place(world, {0, 0, 0});
  EXPECT_GT(below.target.y, 1.0f);
  // Five metres back at -0.3 rad puts the eye about 1.48 m below the look-at point, near 0.02 and
  // still above the pool's floor at 0.
  EXPECT_LT(below.eye.y, 1.0f);
  EXPECT_TRUE(below.underwater);

  Rig above;
  above.pitch = 0.35f;
  EXPECT_FALSE(above.place(world, {0, 0, 0}).underwater);
}

TEST(Camera, TitleOrbitTurnsOnlyOutOfGame) {
  const map::World world = world_of({});
  Rig rig;
  rig.place(world, {0, 0, 0}, true, false);
  EXPECT_FLOAT_EQ(rig.yaw, 0.06f * dt);
  rig.place(world, {0, 0, 0}, true, true);
  // The second frame is in game and must leave the 0.001 rad of the first untouched.
  EXPECT_FLOAT_EQ(rig.yaw, 0.06f * dt);
}

}  // namespace
}  // namespace client
