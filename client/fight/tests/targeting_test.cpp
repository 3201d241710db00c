/*
 * Checks how a target is chosen and judged: stepping with tab(), picking by ray or nameplate,
 * testing sight, and measuring the target. Most cases sit just on either side of a limit, so a
 * changed constant or a flipped comparison shows up by name through SCOPED_TRACE. The sight and
 * ray tests share one View, whose eye and matrix must describe the same camera. Calls that have no
 * answer return an empty optional, and the tests cover such inputs as NaN, a zero direction and a
 * zero-width screen.
 */
#include "client/fight/targeting.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace {

using targeting::Candidate;
using targeting::PickCandidate;

// ---------------------------------------------------------------------------
// Tab
// ---------------------------------------------------------------------------

TEST(Tab, StepsNearestFirstAndWraps) {
  // Listed out of order on purpose: 9 and 4 are both 5 m away, so the lower id goes first and the
  // ring is 4, 9, 7.
  const std::vector<Candidate> c = {{9, 5.0f, true, true}, {4, 5.0f, true, true},
                                    {7, 12.0f, true, true}};
  std::optional<uint64_t> t;
  std::vector<uint64_t> seen;
  for (int i = 0; i < 4; ++i) {
    t = targeting::tab(c, t, false);
    seen.push_back(*t);
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{4, 9, 7, 4}));
  // Stepping back from the first entry wraps to the last.
  EXPECT_EQ(targeting::tab(c, 4, true), 7u);
  EXPECT_EQ(targeting::tab(c, 7, true), 9u);
}

TEST(Tab, KeepsOnlyHostileVisibleWithinThirtyMetres) {
  struct Case {
    const char* what;
    Candidate c;
    bool kept;
  };
  // The limit itself counts as inside. NaN makes every ordered comparison false, so a filter that
  // drops what is "greater than 30" would let it through; it has to keep what is "at most 30".
  const Case cases[] = {
      {"at 30 m", {1, 30.0f, true, true}, true},
      {"at 30.01 m", {1, 30.01f, true, true}, false},
      {"behind a wall", {1, 5.0f, true, false}, false},
      {"an ally", {1, 5.0f, false, true}, false},
      {"NaN distance", {1, std::nanf(""), true, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Candidate> list = {c.c};
    EXPECT_EQ(targeting::tab(list, std::nullopt, false), c.kept ? std::optional<uint64_t>(1)
                                                                : std::nullopt);
  }
}

TEST(Tab, NoCandidateKeepsTheTargetAndAStrangerJumpsToTheNearest) {
  // The only candidate is 50 m away and gets filtered out, so the current target 42 comes back
  // even though it is not in the list.
  const std::vector<Candidate> none = {{3, 50.0f, true, true}};
  EXPECT_EQ(targeting::tab(none, 42, false), 42u);
  EXPECT_EQ(targeting::tab(none, std::nullopt, true), std::nullopt);
  // The ally 2 is nearest but is no part of the ring. With it as the current target there is no
  // place to step from, so both directions start at the nearest hostile, 4.
  const std::vector<Candidate> c = {{9, 8.0f, true, true}, {4, 5.0f, true, true},
                                    {2, 1.0f, false, true}};
  EXPECT_EQ(targeting::tab(c, 2, false), 4u);  // an ally picked with the mouse
  EXPECT_EQ(targeting::tab(c, 2, true), 4u);
}

// ---------------------------------------------------------------------------
// Picking
// ---------------------------------------------------------------------------

TEST(Pick, CapsuleEdges) {
  // A ray along +x at `height` above the feet, passing `off` metres from the
  // player's vertical axis.
  struct Case {
    const char* what;
    float off;
    float height;
    bool hit;
  };
  // The hits and misses put the reach at about 0.45 m around an upright segment that ends 1.75 m
  // above the feet: a ray over the head still hits at 2.19 m and misses at 2.21 m.
  const Case cases[] = {
      {"0.44 m from the axis", 0.44f, 1.0f, true},
      {"0.46 m from the axis", 0.46f, 1.0f, false},
      {"just above the head, within reach of the top", 0.0f, 1.75f + 0.44f, true},
      {"above the head, out of reach", 0.0f, 1.75f + 0.46f, false},
      {"at the knees", 0.2f, 0.3f, true},
  };
  const std::vector<PickCandidate> one = {{5, {0.0f, 0.0f, 0.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The player stands at the origin and the ray runs along x, so its z offset is exactly its
    // distance from the axis.
    const auto got = targeting::pick({-10.0f, c.height, c.off}, {1.0f, 0.0f, 0.0f}, one);
    EXPECT_EQ(got.has_value(), c.hit);
  }
  // Behind the origin: no hit.
  EXPECT_FALSE(targeting::pick({10.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, one));
  // A vertical ray straight down the axis, unnormalised direction.
  EXPECT_EQ(targeting::pick({0.0f, 10.0f, 0.0f}, {0.0f, -3.0f, 0.0f}, one), 5u);
  // A zero direction cannot be normalised, so it must give no hit instead of NaN.
  EXPECT_FALSE(targeting::pick({0.0f, 10.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, one));
}

TEST(Pick, NearestAlongTheRayWinsAndTiesGoToTheFirst) {
  const std::vector<PickCandidate> c = {{1, {10.0f, 0.0f, 0.0f}}, {2, {5.0f, 0.0f, 0.0f}},
                                        {3, {5.0f, 0.0f, 0.0f}}};
  // Players 2 and 3 stand on the same spot, 5 m ahead; the one listed first wins, so the order of
  // the list matters.
  EXPECT_EQ(targeting::pick({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, c), 2u);
}

TEST(Pick, NameplatesComeFirst) {
  const std::vector<targeting::PlateRect> plates = {{7, 100.0f, 50.0f, 80.0f, 20.0f},
                                                   {8, 100.0f, 50.0f, 80.0f, 20.0f}};
  EXPECT_EQ(targeting::plate_at(plates, 100.0f, 50.0f), 7u);
  // The plate covers x 100 to 180 and y 50 to 70 with its edges included. Both plates share that
  // area, and the first listed is taken.
  EXPECT_EQ(targeting::plate_at(plates, 180.0f, 70.0f), 7u);
  EXPECT_FALSE(targeting::plate_at(plates, 180.1f, 70.0f));
}

// ---------------------------------------------------------------------------
// Sight and screen points
// ---------------------------------------------------------------------------

struct View {
  // Must equal the eye given to lookAt below, since visible() and screen_ray() take the eye and
  // the matrix separately.
  glm::vec3 eye{0.0f, 2.0f, -10.0f};
  // The angle is in radians: 10 m ahead the view reaches 10 * tan(0.5) = 5.46 m up and, times
  // 16/9, 9.71 m sideways. That is why a point 40 m to the side is out of view.
  glm::mat4 view_proj = glm::perspective(1.0f, 16.0f / 9.0f, 0.1f, 500.0f) *
                        glm::lookAt(glm::vec3(0.0f, 2.0f, -10.0f), glm::vec3(0.0f, 2.0f, 0.0f),
                                    glm::vec3(0.0f, 1.0f, 0.0f));
  float w = 1600.0f, h = 900.0f;
};

map::World wall_world() {
  // A thin wall across the view, its near face at z = -0.05.
  map::Block wall;
  wall.center = {0.0f, 2.0f, 0.0f};
  // Spans x -5 to 5 and y 0 to 4, so it crosses the line of sight at height 2.
  wall.half_extents = {5.0f, 2.0f, 0.05f};
  const std::vector<map::Block> blocks = {wall};
  return map::World{map::build_physics(blocks), {}};
}

TEST(Visible, SightRules) {
  const View v;
  const map::World open{map::build_physics({}), {}};
  const map::World walled = wall_world();
  // Centre of the view.
  const auto centre = targeting::visible(open, v.eye, v.view_proj, {0.0f, 2.0f, 0.0f}, v.w, v.h);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x, 800.0f, 0.01f);
  EXPECT_NEAR(centre->y, 450.0f, 0.01f);
  // Too close to the eye, behind the camera.
  EXPECT_FALSE(targeting::visible(open, v.eye, v.view_proj, v.eye + glm::vec3(0, 0, 0.4f), v.w, v.h));
  // This point lies on the view axis behind the eye. Dividing by its negative w would put it at
  // the screen centre, so a bounds check alone would call it visible.
  EXPECT_FALSE(targeting::visible(open, v.eye, v.view_proj, {0.0f, 2.0f, -20.0f}, v.w, v.h));
  // Far outside the view.
  EXPECT_FALSE(targeting::visible(open, v.eye, v.view_proj, {40.0f, 2.0f, 0.0f}, v.w, v.h));
  // Behind the wall: hidden well behind, seen when the hit lies within 0.3 m.
  EXPECT_FALSE(targeting::visible(walled, v.eye, v.view_proj, {0.0f, 2.0f, 1.0f}, v.w, v.h));
  // The wall is hit at z = -0.05, so this point is 0.25 m past the hit and counts as seen; at z =
  // 0.3 the gap is 0.35 m and it is hidden.
  EXPECT_TRUE(targeting::visible(walled, v.eye, v.view_proj, {0.0f, 2.0f, 0.2f}, v.w, v.h));
  EXPECT_FALSE(targeting::visible(walled, v.eye, v.view_proj, {0.0f, 2.0f, 0.3f}, v.w, v.h));
}

TEST(ScreenRay, GoesThroughTheProjectedPoint) {
  const View v;
  const glm::vec3 p{2.0f, 3.0f, 5.0f};
  const auto screen = targeting::project(v.view_proj, p, v.w, v.h);
  ASSERT_TRUE(screen);
  // Feeds the projected pixel back in: screen_ray() has to undo project(), including the direction
  // of the y axis.
  const auto ray = targeting::screen_ray(v.view_proj, v.eye, screen->x, screen->y, v.w, v.h);
  ASSERT_TRUE(ray);
  const glm::vec3 to = glm::normalize(p - v.eye);
  EXPECT_NEAR(glm::dot(*ray, to), 1.0f, 1e-5f);
  // A screen of zero width leaves nothing to divide by, so there is no ray.
  EXPECT_FALSE(targeting::screen_ray(v.view_proj, v.eye, 1.0f, 1.0f, 0.0f, v.h));
}

// ---------------------------------------------------------------------------
// Target measure
// ---------------------------------------------------------------------------

TEST(Measure, FrontArcDistanceAndSides) {
  const float deg = std::numbers::pi_v<float> / 180.0f;
  // Places a point d metres away, turned from +z towards +x; +z is where yaw 0 faces.
  auto at = [&](float d, float degrees) {
    return glm::vec3{d * std::sin(degrees * deg), 0.0f, d * std::cos(degrees * deg)};
  };
  struct Case {
    const char* what;
    glm::vec3 theirs;
    bool in_front;
  };
  // The arc ends between 59 and 61 degrees to the side. The last point is slightly behind, but
  // only 0.14 m away on the ground, where a bearing means little, so it counts as in front.
  const Case cases[] = {
      {"straight ahead", at(5, 0), true},
      {"59 degrees off", at(5, 59), true},
      {"61 degrees off", at(5, 61), false},
      {"behind", at(5, 180), false},
      {"right above", {0.1f, 3.0f, -0.1f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto info = targeting::measure({0, 0, 0}, 0.0f, c.theirs, false, true, 120.0f);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->in_front, c.in_front);
    // The distance includes height: the point right above measures about 3.003 m.
    EXPECT_NEAR(info->distance, glm::length(c.theirs), 1e-5f);
  }
  const auto ally = targeting::measure({0, 0, 0}, 0.0f, {0, 0, 2}, true, false, 120.0f);
  ASSERT_TRUE(ally);
  EXPECT_TRUE(ally->ally);
  EXPECT_FALSE(ally->alive);
  // A position off the wire that is not a number gives no measure at all.
  EXPECT_FALSE(targeting::measure({0, 0, 0}, 0.0f, {std::nanf(""), 0, 2}, false, true, 120.0f));
  // Infinity needs its own case, as a check for NaN alone would let it pass.
  EXPECT_FALSE(targeting::measure({0, 0, 0}, 0.0f, {INFINITY, 0, 2}, false, true, 120.0f));
}

}  // namespace
