// [SECTION] Level data
// [SECTION] Water surface
// [SECTION] Ray casts
// [SECTION] Ball casts, capsule sweeps and capsule contacts
// [SECTION] Inputs that hit nothing

#include "game/map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
// Multiplying by this turns degrees into radians, as in 20 * deg; dividing by it turns radians
// back into degrees, as turn_degrees does.
constexpr double deg = pi / 180.0;
// The sine and cosine of 45 degrees. It stands above the cube constants because namespace-scope
// values in one source file are initialised in the order they are defined.
const double root_half = std::sqrt(0.5);
const double root_two = std::sqrt(2.0);
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The tolerance holds for each axis on its own, not for the distance between the vectors. A NaN
// component fails, since no comparison with NaN is true. Failures are reported from inside this
// helper, so the loops that call it set SCOPED_TRACE to say which case was running.
void expect_near(glm::vec3 actual, glm::vec3 expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Expected values are worked out in double and rounded to float once, here. The explicit casts
// also allow braces and initialiser lists that would reject a double as narrowing.
glm::vec3 v(double x, double y, double z) { return glm::vec3(float(x), float(y), float(z)); }

// The turned cube: block 39, centred at (10, 1.5, -24), 3 m across, turned
// 45 degrees about +y, so its local +x face looks toward (1, 0, -1) and its
// local +z face toward (1, 0, 1); its +x+z vertical edge is at x = 10 + 1.5 * sqrt 2.
const glm::vec3 cube_center{10, 1.5f, -24};
const glm::vec3 cube_face_x = v(root_half, 0, -root_half);
const glm::vec3 cube_face_z = v(root_half, 0, root_half);
// About 12.1213: the half diagonal of a 3 m square is 1.5 * 1.41421 = 2.1213. An unturned cube
// would end at x = 11.5.
const double cube_edge_x = 10 + 1.5 * root_two;

// Ramp 12: tilted 20 degrees about x so it rises toward +z; its top face
// looks along (0, cos 20, -sin 20), its upper end along (0, sin 20, cos 20).
const glm::dvec3 ramp_center{6, 1.1680804, 15.75877};
// Both vectors have length 1 and are at right angles, so distances along them are in metres. They
// must agree with block 12's turn of -20 degrees about +x.
const glm::dvec3 ramp_up{0, std::cos(20 * deg), -std::sin(20 * deg)};
const glm::dvec3 ramp_end{0, std::sin(20 * deg), std::cos(20 * deg)};

// The height of ramp 12's top face above (6, z).
double ramp_top(double z) {
  // A point of the top face lies 0.2 m, the half thickness, from the centre along ramp_up: (y -
  // cy) * cos 20 - (z - cz) * sin 20 = 0.2, solved here for y. At z = 19 that gives 1.168 + (0.2 +
  // 1.1086) / 0.9397 = 2.5606.
  return ramp_center.y + (0.2 + std::sin(20 * deg) * (z - ramp_center.z)) / std::cos(20 * deg);
}

// Radius, then half the length of the straight part, so the capsule reaches 0.3 + 0.375 = 0.675 m
// above and below its centre. The ground cases further down rest on that sum.
const map::Capsule player{0.3f, 0.37499994f};

// The tests of this fixture share one world, built before the first of them and deleted after the
// last. They only query it; a test that needs other blocks or water builds its own world.
class MapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world = new map::World(map::test_world()); }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  static map::World* world;
};
// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite runs.
map::World* MapTest::world = nullptr;

// ---------------------------------------------------------------------------
// [SECTION] Level data
// ---------------------------------------------------------------------------

double turn_degrees(const glm::quat& q) {
  // The length of the vector part is sin(angle / 2) and w is cos(angle / 2), both scaled alike if
  // the quaternion is not of unit length, so atan2 cancels the scale. It also keeps its precision
  // at small angles, where acos(w) would lose it. The result is never negative: the direction of
  // the turn has to come from the axis.
  return 2.0 * std::atan2(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z), double(q.w)) / deg;
}

TEST(Level, SpotChecksOfTheBlockList) {
  const std::vector<map::Block> blocks = map::test_map();
  // An ASSERT, because the rows below index up to 58 without a bounds check.
  ASSERT_EQ(blocks.size(), 59u);
  const glm::vec3 grey{0.62f, 0.6f, 0.56f}, red{0.72f, 0.3f, 0.26f}, brown{0.58f, 0.42f, 0.28f},
      blue{0.28f, 0.4f, 0.7f}, pale{0.8f, 0.82f, 0.78f};
  const struct {
    size_t index;
    glm::vec3 center, half_extents, color;
  } rows[] = {
      {0, {-8, 0.15f, 10}, {1.5f, 0.15f, 0.25f}, grey},
      {5, {-8, 0.90000004f, 12.5f}, {1.5f, 0.90000004f, 0.25f}, grey},
      {7, {-8, 1.2f, 13.5f}, {1.5f, 1.2f, 0.25f}, grey},
      {11, {-14, 1.2f, 12.4f}, {1.5f, 1.2f, 0.4f}, red},
      {13, {11, 2.3711503f, 15.0641775f}, {1.5f, 0.2f, 4}, brown},
      {14, {16, 3.0766082f, 14.294306f}, {1.5f, 0.2f, 4}, red},
      {15, {-10, 0.25f, -10}, {1.5f, 0.25f, 1.5f}, blue},
      {18, {2, 1, -10}, {1.5f, 1, 1.5f}, red},
      {22, {14, 2, -17}, {0.4f, 2, 0.4f}, grey},
      {23, {17, 2, -8}, {0.4f, 2, 0.4f}, grey},
      {38, {-7.7f, 1.5f, -17.85f}, {0.3f, 1.5f, 5.85f}, grey},
      {39, {10, 1.5f, -24}, {1.5f, 1.5f, 1.5f}, grey},
      {49, {3, 0.5f, -130}, {0.15f, 0.5f, 0.15f}, red},
      {54, {38, 2.2f, 16}, {9, 2.2f, 5}, pale},
      {55, {38, 2.038719f, 24}, {9, 0.2f, 3.720215f}, pale},
      {56, {38, 2.5342302f, 6}, {2, 0.2f, 4.8259716f}, brown},
      {57, {38, 5.2f, 40.975f}, {2, 5.2f, 2.0249996f}, red},
      {58, {38, 5.039451f, 50}, {2, 0.2f, 8.720092f}, brown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    const map::Block& b = blocks[row.index];
    // These comparisons are exact, so a literal has to name the very float that is stored.
    // 0.90000004f, for one, is a different float from 0.9f.
    EXPECT_EQ(b.center, row.center);
    EXPECT_EQ(b.half_extents, row.half_extents);
    EXPECT_EQ(b.color, row.color);
  }

  // Turns: the axis and the whole-degree angle of each turned block.
  const struct {
    size_t index;
    glm::vec3 axis;
    // Signed by the right-hand rule about the axis. A negative turn about +x lifts the +z end: -20
    // degrees carries +z to (0, sin 20, cos 20). A positive one lowers it.
    double degrees;
  } turns[] = {
      {12, {1, 0, 0}, -20}, {13, {1, 0, 0}, -40}, {14, {1, 0, 0}, -55},
      {39, {0, 1, 0}, 45},  {55, {1, 0, 0}, 36.2538}, {56, {1, 0, 0}, -34.0194},
      {58, {1, 0, 0}, 36.6071},
  };
  for (const auto& t : turns) {
    SCOPED_TRACE(t.index);
    const glm::quat& q = blocks[t.index].rotation;
    const glm::vec3 axis = glm::normalize(glm::vec3(q.x, q.y, q.z));
    // A negative turn is stored as a positive one about the opposite axis. For block 12 the vector
    // part points along -x, so sign is -1, the flipped axis matches +x, and the 20 degrees from
    // turn_degrees become -20.
    const double sign = glm::dot(axis, t.axis) > 0 ? 1 : -1;
    expect_near(axis * float(sign), t.axis, 1e-7);
    EXPECT_NEAR(sign * turn_degrees(q), t.degrees, 1e-4);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    // These are the same seven indices as in the table of turns; a newly turned block has to be
    // added to both. The others must hold exactly the identity, not just something close to it.
    const bool turned = (i >= 12 && i <= 14) || i == 39 || i == 55 || i == 56 || i == 58;
    if (!turned) {
      EXPECT_EQ(blocks[i].rotation, glm::quat(1, 0, 0, 0)) << "block " << i;
    }
  }
}

// The numbers against the shapes the groups are meant to have, so that a
// mistyped number shows up as a misplaced block.
TEST(Level, GroupsHaveTheirShapes) {
  const std::vector<map::Block> b = map::test_map();
  for (int k = 0; k < 8; ++k) {  // stairs A
    SCOPED_TRACE(k);
    // Centre height and half height are equal, so each step stands on the ground and its top is at
    // 0.3 * (k + 1): 0.3 m for the first, 2.4 m for the eighth.
    expect_near(b[k].center, v(-8, 0.15 * (k + 1), 10 + 0.5 * k), 1e-6);
    expect_near(b[k].half_extents, v(1.5, 0.15 * (k + 1), 0.25), 1e-6);
  }
  for (int k = 0; k < 4; ++k) {  // stairs B: tops 0.6 apart, 0.8 deep from z = 9.6
    SCOPED_TRACE(8 + k);
    const map::Block& s = b[8 + k];
    // Checks the top and the front edge instead of the centre. For k = 3, block 11: 1.2 + 1.2 =
    // 2.4 = 0.6 * 4, and 12.4 - 0.4 = 12.0 = 9.6 + 0.8 * 3.
    EXPECT_NEAR(s.center.y + s.half_extents.y, 0.6 * (k + 1), 1e-6);
    EXPECT_NEAR(s.center.z - s.half_extents.z, 9.6 + 0.8 * k, 1e-6);
  }
  const double ramp_angles[] = {20, 40, 55};
  for (int k = 0; k < 3; ++k) {  // ramps
    SCOPED_TRACE(12 + k);
    const double a = ramp_angles[k] * deg;
    // The boards are 8 m long and their centre lines start at height -0.2 and z = 12, so the
    // centre lies 4 m up the slope from there. For 40 degrees: y = 4 * 0.6428 - 0.2 = 2.3712 and z
    // = 12 + 4 * 0.7660 = 15.0642.
    expect_near(b[12 + k].center, v(6 + 5 * k, 4 * std::sin(a) - 0.2, 12 + 4 * std::cos(a)), 1e-5);
  }
  for (int k = 0; k < 16; ++k) {  // pillars: x outer, z inner
    SCOPED_TRACE(19 + k);
    // Integer division picks the row in x and the remainder the place in z: k = 3 gives (14, 2,
    // -17), block 22, and k = 4 starts the next row at (17, 2, -8), block 23.
    expect_near(b[19 + k].center, v(14 + 3 * (k / 4), 2, -8 - 3 * (k % 4)), 1e-6);
  }
  for (int k = 0; k < 10; ++k) {  // posts
    SCOPED_TRACE(40 + k);
    expect_near(b[40 + k].center, v(3, 0.5, -40 - 10 * k), 1e-6);
  }

  // The boards: where the two ends of each top face lie, as (z, height); the
  // z values are given to a tenth of a metre.
  const struct {
    size_t index;
    double z_low_end, y_low_end, z_high_end, y_high_end;
  } boards[] = {
      {55, 27.1, 0.0, 21.1, 4.4},   // pool ramp: shelf edge down to the pool floor
      {56, 1.9, 0.0, 9.9, 5.4},     // wall ramp: ground up to the south wall's top
      {58, 57.1, 0.0, 43.1, 10.4},  // tower ramp: tower top down to the ground
  };
  for (const auto& board : boards) {
    SCOPED_TRACE(board.index);
    const map::Block& s = b[board.index];
    const glm::vec3 up = s.rotation * glm::vec3(0, 1, 0);
    const glm::vec3 along = s.rotation * glm::vec3(0, 0, 1);
    // The middle of the top face, found by going up the block's own y axis. For block 55 this is
    // about (z 24.118, height 2.2); 3.72 m along the slope either way then gives ends at (27.118,
    // 0.0) and (21.118, 4.4).
    const glm::vec3 top = s.center + up * s.half_extents.y;
    const glm::vec3 end_a = top + along * s.half_extents.z, end_b = top - along * s.half_extents.z;
    // The boards do not all slope the same way, so the lower end is picked by height and not by
    // the sign of the turn.
    const glm::vec3 low = end_a.y < end_b.y ? end_a : end_b;
    const glm::vec3 high = end_a.y < end_b.y ? end_b : end_a;
    EXPECT_NEAR(low.z, board.z_low_end, 0.05);
    EXPECT_NEAR(low.y, board.y_low_end, 2e-3);
    EXPECT_NEAR(high.z, board.z_high_end, 0.05);
    EXPECT_NEAR(high.y, board.y_high_end, 2e-3);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Water surface
// ---------------------------------------------------------------------------

TEST(Water, SurfaceOfTheTestPool) {
  const map::World world{map::build_physics({}), map::test_water()};
  const struct {
    glm::vec3 point;
    // Height limits a point only from below: y = 100 still finds the surface and so does y = -2,
    // while -2.01 does not. A NaN in any one coordinate means no water.
    std::optional<float> surface;
  } cases[] = {
      {{38, 0, 25}, 5.0f},          {{38, -2, 25}, 5.0f},  {{29, 1, 11}, 5.0f},
      {{47, 1, 39}, 5.0f},          {{38, 100, 25}, 5.0f}, {{38, -2.01f, 25}, std::nullopt},
      {{28.9f, 1, 20}, std::nullopt}, {{0, 0, 0}, std::nullopt}, {{nan, 1, 20}, std::nullopt},
      {{38, nan, 25}, std::nullopt}, {{38, 1, nan}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y << ", " << c.point.z);
    EXPECT_EQ(world.water_surface(c.point), c.surface);
  }
}

TEST(Water, HighestTopWinsInEitherOrderAndNoWaterIsNone) {
  const map::Water low{{0, 0, 0}, {10, 2, 10}}, high{{5, -1, 5}, {20, 3, 20}};
  // Tried in both orders so that neither taking the first matching box nor taking the last one
  // could pass. At (6, 6) the boxes overlap and the answer is the larger of 2 and 3; (1, 1) is
  // over the low box alone.
  for (const auto& list : {std::vector{low, high}, std::vector{high, low}}) {
    const map::World world{map::build_physics({}), list};
    EXPECT_EQ(world.water_surface({6, 0, 6}), 3.0f);
    EXPECT_EQ(world.water_surface({1, 0, 1}), 2.0f);
    // The point is 2.5 m under the low box's bottom at 0. The same height on the next line is only
    // 1.5 m under the other box's bottom at -1.
    EXPECT_EQ(world.water_surface({1, -2.5f, 1}), std::nullopt);  // too far below the low box
    EXPECT_EQ(world.water_surface({6, -2.5f, 6}), 3.0f);          // the deep one still counts
  }
  const map::World dry{map::build_physics({}), {}};
  EXPECT_EQ(dry.water_surface({6, 0, 6}), std::nullopt);
}

// ---------------------------------------------------------------------------
// [SECTION] Ray casts
// ---------------------------------------------------------------------------

enum class Normal { Any, Absent, Is };

struct RayCase {
  const char* name;
  glm::vec3 origin, direction;
  float max;
  // Empty when the ray must miss.
  std::optional<double> distance;
  // Any suits rays aimed straight at an edge or corner, where more than one face's normal is
  // right. Absent is for hits at distance 0 from inside a block, or from its surface heading out,
  // which carry no normal.
  Normal normal_check = Normal::Any;
  glm::vec3 normal{0.0f};
};

std::vector<RayCase> ray_cases() {
  const glm::vec3 down{0, -1, 0}, up{0, 1, 0};
  const glm::vec3 cube_corner = v(cube_edge_x, 3, -24);
  const glm::dvec3 ramp_upper_end = ramp_center + 4.0 * ramp_end;  // middle of the end face
  // From the middle of the end face, half the thickness up reaches the edge; ramp_corner then goes
  // half the width, 1.5 m, along x.
  const glm::dvec3 ramp_top_edge = ramp_upper_end + 0.2 * ramp_up;
  // Points evenly between the two faces that meet at the edge, so a ray started 2 m out along it
  // and sent straight back meets the edge after exactly 2 m.
  const glm::dvec3 edge_out = glm::normalize(ramp_up + ramp_end);
  const glm::dvec3 corner_out = glm::normalize(ramp_up + ramp_end + glm::dvec3(1, 0, 0));
  const glm::dvec3 ramp_corner = ramp_top_edge + glm::dvec3(1.5, 0, 0);
  const double r55 = 55 * deg;
  const glm::dvec3 c14{16, 3.0766082, 14.294306};
  // The same plane equation as in ramp_top, for 55 degrees: 3.0766 + (0.2 + 0.8192 * 0.7057) /
  // 0.5736 = 4.433, so the ray from y = 10 travels about 5.567 m.
  const double ramp14_top = c14.y + (0.2 + std::sin(r55) * (15 - c14.z)) / std::cos(r55);
  // The cube cases tell a turned cube from an unturned one: z = -22.1 is 1.9 m from the centre,
  // past the 1.5 m half width but inside the 2.12 m half diagonal, while (11.5, -22.5) is the
  // unturned cube's corner and lies outside the turned one. Its faces slope at 45 degrees, so 0.01
  // m to the side of the edge makes the ray 0.01 m longer. Distances are in metres even when the
  // direction is not of unit length: along (-1, -1, 0) the corner is 2 * sqrt 2 away.
  return {
      {"ground from above", {0, 10, 0}, down, 100, 10, Normal::Is, up},
      {"ground near its corner", {199, 10, 199}, down, 100, 10, Normal::Is, up},
      {"ground at its very edge", {200, 10, -200}, down, 100, 10, Normal::Is, up},
      {"beyond the ground", {201, 10, 0}, down, 100, std::nullopt},
      {"ground from below", {0, -1, 0}, up, 5, 1, Normal::Is, down},
      {"ground just out of reach", {0, 10, 0}, down, 9.99f, std::nullopt},
      {"ground at exactly the reach", {0, 10, 0}, down, 10, 10, Normal::Is, up},
      {"level with the ground", {-300, 0, 0}, {1, 0, 0}, 100, std::nullopt},
      {"turned cube top", {10, 5, -22.1f}, down, 10, 2, Normal::Is, up},
      {"beside the turned cube", {11.5f, 5, -22.5f}, down, 10, 5, Normal::Is, up},
      {"turned cube face", cube_center + 5.0f * cube_face_x, -cube_face_x, 10, 3.5, Normal::Is,
       cube_face_x},
      {"turned cube edge", {20, 1.5f, -24}, {-1, 0, 0}, 20, 20 - cube_edge_x},
      {"just off the edge, -z side", {20, 1.5f, -24.01f}, {-1, 0, 0}, 20, 20 - cube_edge_x + 0.01,
       Normal::Is, cube_face_x},
      {"just off the edge, +z side", {20, 1.5f, -23.99f}, {-1, 0, 0}, 20, 20 - cube_edge_x + 0.01,
       Normal::Is, cube_face_z},
      {"turned cube top corner", cube_corner + glm::vec3(2, 2, 0), {-1, -1, 0}, 10, 2 * root_two},
      {"ramp 12 top", {6, 10, 19}, down, 20, 10 - ramp_top(19), Normal::Is, glm::vec3(ramp_up)},
      {"ramp 14 top", {16, 10, 15}, down, 20, 10 - ramp14_top, Normal::Is,
       v(0, std::cos(r55), -std::sin(r55))},
      {"ramp 12 upper end face", v(6, ramp_upper_end.y, 30), {0, 0, -1}, 20,
       30 - ramp_upper_end.z, Normal::Is, glm::vec3(ramp_end)},
      {"ramp 12 top edge", glm::vec3(ramp_top_edge + 2.0 * edge_out), glm::vec3(-edge_out), 5, 2},
      {"ramp 12 top corner", glm::vec3(ramp_corner + 2.0 * corner_out), glm::vec3(-corner_out), 5,
       2},
      {"inside a pillar", {14, 2, -8}, {0.6f, 0, 0.8f}, 5, 0, Normal::Absent},
      {"inside the turned cube", cube_center, down, 5, 0, Normal::Absent},
      {"on a top face, heading in", {-10, 0.5f, -10}, down, 5, 0, Normal::Is, up},
      {"on a top face, heading out", {-10, 0.5f, -10}, up, 5, 0, Normal::Absent},
      {"from far away", {-300, 2, -8}, {1, 0, 0}, 1000, 300 - 25.2, Normal::Is, {-1, 0, 0}},
      {"unnormalised direction", {0, 10, 0}, {0, -4, 0}, 100, 10, Normal::Is, up},
      {"above everything", {-300, 50, 0}, {1, 0, 0}, 1000, std::nullopt},
  };
}

TEST_F(MapTest, RayCastsMatchHandComputedAnswers) {
  for (const RayCase& c : ray_cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<map::RayHit> hit = world->cast_ray(c.origin, c.direction, c.max);
    // The yes-or-no query must agree with cast_ray on every case, including the misses.
    EXPECT_EQ(world->ray_hits(c.origin, c.direction, c.max), c.distance.has_value());
    ASSERT_EQ(hit.has_value(), c.distance.has_value());
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, *c.distance, 1e-4);
    switch (c.normal_check) {
      case Normal::Absent:
        // The normal is an optional of its own: here there is a hit but no normal.
        EXPECT_FALSE(hit->normal);
        break;
      case Normal::Is:
        ASSERT_TRUE(hit->normal);
        expect_near(*hit->normal, c.normal, 1e-5);
        break;
      case Normal::Any:
        ASSERT_TRUE(hit->normal);
        EXPECT_NEAR(glm::length(*hit->normal), 1.0, 1e-5);
        EXPECT_LT(glm::dot(*hit->normal, c.direction), 0.0f);  // faces the ray
        break;
    }
  }
}

TEST_F(MapTest, RampTwelveRisesTowardPlusZ) {
  const auto hit = world->cast_ray({6, 10, 19}, {0, -1, 0}, 20);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(10 - hit->distance, 2.56, 0.01);
  // At z = 14 the top face is only about 0.74 m high, so this ray travels 9.26 m against 7.44 m at
  // z = 19. A ramp tilted the wrong way would reverse the two.
  const auto lower = world->cast_ray({6, 10, 14}, {0, -1, 0}, 20);
  ASSERT_TRUE(lower);
  EXPECT_GT(lower->distance, hit->distance);
}

TEST_F(MapTest, FarRaysKeepTheirPrecision) {
  const auto hit = world->cast_ray({-1e6f, 2, -8}, {1, 0, 0}, 2e6f);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 1e6 - 25.2, 0.07);  // float resolution at 1e6 m is 0.0625
  // The face is about 999975 m away, so a reach of 900000 m must end before it.
  EXPECT_FALSE(world->cast_ray({-1e6f, 2, -8}, {1, 0, 0}, 9e5f));
}

// Rays through the whole level against worlds of one collider each: the
// broadphase must gather every box a ray can hit.
TEST(Rays, NearestHitOverTheLevelIsTheNearestOverEachBlock) {
  const std::vector<map::Block> blocks = map::test_map();
  const map::World level = map::test_world();
  std::vector<map::World> singles;
  // build_physics adds the ground even to an empty list, so the worlds made below hold the ground
  // as well as their block. That does not change the smallest distance over all of them.
  singles.push_back(map::World{map::build_physics({}), {}});  // the ground alone
  // Views the one block as a list of length 1, without making a vector for it.
  for (const map::Block& b : blocks) singles.push_back(map::World{map::build_physics({&b, 1}), {}});

  // A fixed seed, so a failing ray number means the same ray on the next run with the same
  // standard library. The distributions may give other values in another library.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> x(-40, 60), y(-1, 14), z(-140, 70), unit(-1, 1),
      length(0.1f, 150);
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    // The braces matter: they make the three draws happen from left to right, whereas the order of
    // arguments in parentheses is unspecified and could change the rays.
    const glm::vec3 origin{x(random), y(random), z(random)};
    const glm::vec3 direction{unit(random), unit(random), unit(random)};
    // Very short directions are dropped, so a zero or nearly zero one cannot blur the comparison.
    if (glm::length(direction) < 0.1f) continue;
    const float max = length(random);
    std::optional<float> nearest;
    for (const map::World& single : singles) {
      const auto hit = single.cast_ray(origin, direction, max);
      if (hit && (!nearest || hit->distance < *nearest)) nearest = hit->distance;
    }
    const auto hit = level.cast_ray(origin, direction, max);
    ASSERT_EQ(hit.has_value(), nearest.has_value()) << "ray " << i;
    if (!hit) continue;
    ++hits;
    // Exact equality on purpose: the distance to a box must not depend on which other boxes are in
    // the world.
    ASSERT_EQ(hit->distance, *nearest) << "ray " << i;
    ASSERT_TRUE(level.ray_hits(origin, direction, max)) << "ray " << i;
  }
  // Keeps the test from passing on rays that nearly all miss.
  EXPECT_GT(hits, 500);
}

// How the block's rotation turns the collider: the identity and a vector
// part below 1e-8 leave it unturned; a quaternion's length does not matter.
TEST(Rays, BlockRotationTurnsTheCollider) {
  const glm::quat turned = map::test_map()[39].rotation;
  const struct {
    const char* name;
    glm::quat rotation;
    bool turned;
  } cases[] = {
      {"identity", glm::quat(1, 0, 0, 0), false},
      {"tiny vector part", glm::quat(1, 0, 5e-9f, 0), false},
      {"turned", turned, true},
      {"turned, three times as long", glm::quat(3 * turned.w, 3 * turned.x, 3 * turned.y,
                                                3 * turned.z),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Same centre and size as block 39, so the rotation is the only thing that differs between the
    // cases.
    const map::Block cube{c.rotation, cube_center, {1.5f, 1.5f, 1.5f}, {1, 1, 1}};
    const map::World world{map::build_physics({&cube, 1}), {}};
    // Over a corner of the unturned cube, and over a corner of the turned one.
    const auto at_square_corner = world.cast_ray({11.4f, 5, -22.6f}, {0, -1, 0}, 10);
    // This point is 2 m from the centre along x: outside the unturned cube's 1.5 m, but only 2 *
    // 0.7071 = 1.41 m along each axis of the turned one. The point before it, 1.4 m off in both x
    // and z, is inside the unturned cube and 1.98 m out along an axis of the turned one.
    const auto at_turned_corner = world.cast_ray({12.0f, 5, -24}, {0, -1, 0}, 10);
    ASSERT_TRUE(at_square_corner && at_turned_corner);
    // From y = 5 the cube's top at 3 is 2 m away and the ground 5 m, so the two rays must swap
    // answers when the cube is turned.
    EXPECT_NEAR(at_square_corner->distance, c.turned ? 5 : 2, 1e-5);
    EXPECT_NEAR(at_turned_corner->distance, c.turned ? 2 : 5, 1e-5);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Ball casts, capsule sweeps and capsule contacts
// ---------------------------------------------------------------------------

struct CastCase {
  const char* name;
  glm::vec3 from;
  glm::vec3 direction;
  float max;
  // How far the ball's centre travels before it touches, so its radius is already taken off; empty
  // for a miss.
  std::optional<double> distance;
  glm::vec3 normal{0.0f};
};

TEST_F(MapTest, BallCastsMatchHandComputedAnswers) {
  const double r = 0.22;
  // Centre, edge and the 0.1 m offset form a right triangle with the radius as its long side:
  // sqrt(0.0484 - 0.01) = 0.196. The normal runs from the edge to the centre, hence components
  // side / r = 0.891 and 0.1 / r = 0.455.
  const double side = std::sqrt(r * r - 0.01);  // 0.1 m off an edge, the ball touches it here
  const glm::vec3 down{0, -1, 0};
  const glm::vec3 cube_corner = v(cube_edge_x, 3, -24);
  const glm::vec3 diagonal = v(root_half, root_half, 0);
  // The ball's centre moves on a plane parallel to the top face and r further out, so this is
  // ramp_top's formula with 0.2 + r in place of 0.2: about 2.795 at z = 19.
  const double y_on_ramp = ramp_center.y + (0.2 + r + std::sin(20 * deg) * (19 - ramp_center.z)) /
                                               std::cos(20 * deg);
  // A ball that starts overlapping is stopped at distance 0 when it moves further in, but not when
  // it moves out. Leaving the pillar whose face is at x = 14.4, it passes on to the next one at
  // 16.6 and stops at 16.6 - 0.22 - 14.5 = 1.88 m.
  const CastCase cases[] = {
      {"ground", {2.5f, 5, 2.5f}, down, 10, 5 - r, {0, 1, 0}},
      {"ground at a grid point", {0, 5, 0}, down, 10, 5 - r, {0, 1, 0}},
      {"turned cube face", cube_center + 5.0f * cube_face_x, -cube_face_x, 10, 5 - 1.5 - r,
       cube_face_x},
      {"turned cube edge, 0.1 m off", {20, 1.5f, -23.9f}, {-1, 0, 0}, 10, 20 - cube_edge_x - side,
       v(side / r, 0, 0.1 / r)},
      {"turned cube top corner", cube_corner + 2.0f * diagonal, -diagonal, 10, 2 - r, diagonal},
      {"step top edge, 0.1 m off", {-8.4f, 3, -10}, down, 10, 3 - 0.5 - side,
       v(0.1 / r, side / r, 0)},
      {"ramp 12 top", {6, 10, 19}, down, 20, 10 - y_on_ramp, glm::vec3(ramp_up)},
      {"starting in the ground, moving in", {0, 0.1f, 0}, down, 5, 0, {0, 1, 0}},
      {"starting in the ground, moving out", {0, 0.1f, 0}, {0, 1, 0}, 5, std::nullopt},
      {"starting touching the ground", {0, 0.22f, 0}, down, 5, 0, {0, 1, 0}},
      {"starting 0.5 mm above the ground", {0, 0.2205f, 0}, down, 5, 0.0005, {0, 1, 0}},
      {"starting in a pillar, moving away", {14.5f, 2, -8}, {1, 0, 0}, 10, 16.6 - r - 14.5,
       {-1, 0, 0}},
      {"too short", {2.5f, 5, 2.5f}, down, 4.7f, std::nullopt},
  };
  for (const CastCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = world->cast_ball(c.from, float(r), c.direction, c.max);
    ASSERT_EQ(hit.has_value(), c.distance.has_value());
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, *c.distance, 1e-4);
    expect_near(hit->normal, c.normal, 1e-4);
  }
}

TEST_F(MapTest, CapsuleSweepsMatchHandComputedAnswers) {
  const double r = player.radius, h = player.half_height;
  const double side = std::sqrt(r * r - 0.01);  // 0.1 m off an edge, the capsule touches it here
  const struct {
    const char* name;
    glm::vec3 from, to;
    // The part of the way from `from` to `to` that is covered at first touch. For the pillar face
    // the centre may go from 16 to 14.4 + 0.3 = 14.7, which is 1.3 of 2 m, or 0.65.
    std::optional<double> fraction;
    glm::vec3 normal;
  } cases[] = {
      {"pillar face", {16, 2, -8}, {14, 2, -8}, (16 - 14.4 - r) / 2, {1, 0, 0}},
      {"turned cube edge, 0.1 m off", {20, 1.5f, -23.9f}, {10, 1.5f, -23.9f},
       (20 - cube_edge_x - side) / 10, v(side / r, 0, 0.1 / r)},
      {"step top edge under the bottom cap", {-8.4f, 3, -10}, {-8.4f, 0, -10},
       (3 - (0.5 + side + h)) / 3, v(0.1 / r, side / r, 0)},
      {"ground", {50, 3, 50}, {50, 0, 50}, (3 - h - r) / 3, {0, 1, 0}},
      {"starting 0.5 mm from a pillar", {14.7005f, 2, -8}, {13, 2, -8}, 0.0005 / 1.7005,
       {1, 0, 0}},
      {"starting in a pillar, moving away", {14.6f, 2, -8}, {16, 2, -8}, std::nullopt, {}},
      {"stopping short of a pillar", {16, 2, -8}, {14.8f, 2, -8}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = world->sweep_capsule(player, c.from, c.to);
    ASSERT_EQ(hit.has_value(), c.fraction.has_value());
    if (!hit) continue;
    // Compared as metres travelled, so the tolerance means 0.1 mm whatever the length of the
    // sweep.
    EXPECT_NEAR(hit->fraction * glm::distance(c.from, c.to),
                *c.fraction * glm::distance(c.from, c.to), 1e-4);
    expect_near(hit->normal, c.normal, 1e-4);
  }
  // The contact point of a side hit lies on the struck face.
  const auto face = world->sweep_capsule(player, {16, 2, -8}, {14, 2, -8});
  ASSERT_TRUE(face);
  // The pillar's centre at x = 14 plus its half width of 0.4.
  EXPECT_NEAR(face->point.x, 14.4, 1e-4);
}

// The ground is flat: a shape sunk into it slides across it in any direction
// without catching on anything, and it ends where its square ends.
TEST_F(MapTest, GroundIsFlatAndBoundedForShapes) {
  const struct {
    const char* name;
    glm::vec3 from, direction;
  } slides[] = {
      {"along x across a grid line", {2.4f, 0.1f, 2.5f}, {1, 0, 0}},
      {"along z", {2.5f, 0.1f, 2.4f}, {0, 0, 1}},
      {"across cell diagonals", {2.4f, 0.1f, 2.6f}, {1, 0, -1}},
      {"across the other diagonals", {2.4f, 0.1f, 2.4f}, {1, 0, 1}},
      {"rising slowly", {-3.0f, 0.1f, -3.0f}, {1, 0.01f, 0}},
  };
  for (const auto& c : slides) {
    SCOPED_TRACE(c.name);
    // The ball is 0.12 m deep in the ground. Moving level or upwards does not take it any deeper,
    // so the overlap must not count as a hit.
    EXPECT_FALSE(world->cast_ball(c.from, 0.22f, c.direction, 10));
    // Raises the capsule so that the centre of its bottom cap starts where the ball's centre did.
    const glm::vec3 centre = c.from + glm::vec3(0, player.half_height, 0);
    // A sweep takes end points, so the direction is normalised to make the path the same 10 m that
    // the ball was given.
    EXPECT_FALSE(world->sweep_capsule(player, centre, centre + 10.0f * glm::normalize(c.direction)));
  }
  const struct {
    const char* name;
    glm::vec3 from, direction;
    // In the slanting case the ball sinks only 0.8 m for each metre travelled, so dropping 5 -
    // 0.22 = 4.78 m takes 5.975 m.
    std::optional<double> distance;
    glm::vec3 normal;
  } casts[] = {
      {"inside the square", {199.9f, 5, 0}, {0, -1, 0}, 5 - 0.22, {0, 1, 0}},
      {"outside the square", {201, 5, 0}, {0, -1, 0}, std::nullopt, {}},
      {"from below", {0, -5, 0}, {0, 1, 0}, 5 - 0.22, {0, -1, 0}},
      {"slanting down", {0, 5, 0}, {0.6f, -0.8f, 0}, (5 - 0.22) / 0.8, {0, 1, 0}},
  };
  for (const auto& c : casts) {
    SCOPED_TRACE(c.name);
    const auto hit = world->cast_ball(c.from, 0.22f, c.direction, 10);
    ASSERT_EQ(hit.has_value(), c.distance.has_value());
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, *c.distance, 1e-5);
    expect_near(hit->normal, c.normal, 1e-6);
  }
}

TEST_F(MapTest, CapsuleContactsGiveDepthAndOutwardNormal) {
  const struct {
    const char* name;
    glm::vec3 center;
    // Listed from shallow to deep, to match the sort below. Depth is the capsule's reach minus the
    // gap: 0.675 - 0.6 = 0.075 into the ground, and 14.4 + 0.3 - 14.6 = 0.1 into the pillar.
    // Shapes that come close without overlapping, even by 0.1 mm, give no contact.
    std::vector<map::Contact> expected;  // depth and normal; points unchecked
  } cases[] = {
      {"sunk into the ground", {0, 0.6f, 0}, {{0.075f, {0, 1, 0}, {}}}},
      {"into a pillar's face", {14.6f, 2, -8}, {{0.1f, {1, 0, 0}, {}}}},
      {"into the turned cube's face", cube_center + 1.7f * cube_face_x,
       {{0.1f, cube_face_x, {}}}},
      {"into the ground and a pillar", {14.6f, 0.6f, -8},
       {{0.075f, {0, 1, 0}, {}}, {0.1f, {1, 0, 0}, {}}}},
      {"into the ground on a cell's diagonal", {2.5f, 0.5f, 2.5f}, {{0.175f, {0, 1, 0}, {}}}},
      {"into the ground from below", {0, -0.6f, 0}, {{0.075f, {0, -1, 0}, {}}}},
      {"sunk beyond the square", {200.5f, 0.6f, 0}, {}},
      {"in the air", {0, 5, 0}, {}},
      {"5 mm from a pillar", {14.705f, 2, -8}, {}},
      {"0.1 mm from a pillar", {14.7001f, 2, -8}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<map::Contact> contacts = world->capsule_contacts(player, c.center);
    // An ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(contacts.size(), c.expected.size());
    // Sorting keeps the test independent of the order in which contacts are reported. It needs
    // distinct depths within a case, such as 0.075 and 0.1; equal ones could pair up wrongly.
    std::sort(contacts.begin(), contacts.end(),
              [](const auto& a, const auto& b) { return a.depth < b.depth; });
    for (size_t i = 0; i < contacts.size(); ++i) {
      EXPECT_NEAR(contacts[i].depth, c.expected[i].depth, 1e-4);
      expect_near(contacts[i].normal, c.expected[i].normal, 1e-4);
    }
  }
  const auto wall = world->capsule_contacts(player, {14.6f, 2, -8});
  ASSERT_EQ(wall.size(), 1u);
  EXPECT_NEAR(wall[0].point.x, 14.4, 1e-4);
}

// ---------------------------------------------------------------------------
// [SECTION] Inputs that hit nothing
// ---------------------------------------------------------------------------

TEST_F(MapTest, DegenerateInputsHitNothing) {
  // Each of these would hit the ground (or start in it) but for its flaw.
  const glm::vec3 o{0, 0.1f, 0}, down{0, -1, 0};
  const struct {
    const char* name;
    glm::vec3 origin, direction;
    float length;
  } lines[] = {
      {"zero length", o, down, 0},
      {"negative length", o, down, -1},
      {"NaN length", o, down, nan},
      {"infinite length", o, down, inf},
      {"NaN origin", {nan, 0.1f, 0}, down, 5},
      {"infinite origin", {0, inf, 0}, down, 5},
      {"NaN direction", o, {0, nan, 0}, 5},
      {"zero direction", o, {0, 0, 0}, 5},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.name);
    // All three queries get the same flawed line, so they have to refuse the same inputs.
    EXPECT_FALSE(world->cast_ray(c.origin, c.direction, c.length));
    EXPECT_FALSE(world->ray_hits(c.origin, c.direction, c.length));
    EXPECT_FALSE(world->cast_ball(c.origin, 0.22f, c.direction, c.length));
  }
  // With a radius of 0.3 the sweep from y = 3 to 0 would hit the ground and the capsule at 0.6
  // would be 0.075 m deep in it, so the bad radius alone accounts for the empty answers.
  for (const float radius : {0.0f, -1.0f, nan, inf}) {
    SCOPED_TRACE(radius);
    EXPECT_FALSE(world->cast_ball(o, radius, down, 5));
    EXPECT_FALSE(world->sweep_capsule({radius, 0.375f}, {0, 3, 0}, {0, 0, 0}));
    EXPECT_TRUE(world->capsule_contacts({radius, 0.375f}, {0, 0.6f, 0}).empty());
  }
  // Zero is not in this list, unlike for the radius: a capsule without a straight part is still a
  // ball.
  for (const float half_height : {-1.0f, nan, inf}) {
    SCOPED_TRACE(half_height);
    EXPECT_FALSE(world->sweep_capsule({0.3f, half_height}, {0, 3, 0}, {0, 0, 0}));
    EXPECT_TRUE(world->capsule_contacts({0.3f, half_height}, {0, 0.6f, 0}).empty());
  }
  // The capsule is 0.175 m deep in the ground here, but without a move there is no direction to be
  // stopped in.
  EXPECT_FALSE(world->sweep_capsule(player, {0, 0.5f, 0}, {0, 0.5f, 0}));  // no move
  EXPECT_FALSE(world->sweep_capsule(player, {0, 3, 0}, {0, nan, 0}));
  EXPECT_FALSE(world->sweep_capsule(player, {0, inf, 0}, {0, 0, 0}));
  EXPECT_TRUE(world->capsule_contacts(player, {nan, 0.6f, 0}).empty());
}

}  // namespace
