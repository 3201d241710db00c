/*
 * Checks the trig functions against the C library evaluated in double precision, then pins what
 * sampling can miss: exact zeros, symmetry, huge or non-finite input and the atan2 edges. The
 * sweeps keep only the worst error and assert once at the end, while the point checks print the
 * failing angle or pair.
 */
#include "game/trig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Against the double-precision library over the angles the step meets
// (facings wound up several turns, pitches, slope angles) and well beyond.
TEST(Trig, SinCosTanFollowTheExactValues) {
  double worst_sin = 0.0, worst_cos = 0.0, worst_tan = 0.0;
  for (float x = -200.0f; x <= 200.0f; x += 0.0137f) {
    worst_sin = std::max(worst_sin, std::abs(trig::sin(x) - std::sin(double{x})));
    worst_cos = std::max(worst_cos, std::abs(trig::cos(x) - std::cos(double{x})));
    const double t = std::tan(double{x});
    // Near odd multiples of π/2 tiny cosine errors are magnified, so steep samples are skipped;
    // the rest count absolutely up to |t| = 1 and relatively above.
    if (std::abs(t) < 20.0) {
      worst_tan = std::max(worst_tan, std::abs(trig::tan(x) - t) / std::max(1.0, std::abs(t)));
    }
  }
  EXPECT_LT(worst_sin, 2e-7);
  EXPECT_LT(worst_cos, 2e-7);
  EXPECT_LT(worst_tan, 1e-6);
  // Just below 8192, where reduce() still subtracts multiples of π/4 without fmod, its octant
  // count is largest (about 10430), hence the looser bound.
  for (float x : {8000.0f, 8191.9f, -8191.9f}) {
    EXPECT_NEAR(trig::sin(x), std::sin(double{x}), 2e-6) << x;
    EXPECT_NEAR(trig::cos(x), std::cos(double{x}), 2e-6) << x;
  }
}

TEST(Trig, KnownValuesAndSymmetry) {
  EXPECT_EQ(trig::sin(0.0f), 0.0f);
  // -0.0f == 0.0f holds, so only the sign bit can show a lost sign.
  EXPECT_TRUE(std::signbit(trig::sin(-0.0f)));
  EXPECT_EQ(trig::cos(0.0f), 1.0f);
  EXPECT_NEAR(trig::sin(pi / 2), 1.0f, 1e-7f);
  EXPECT_NEAR(trig::cos(pi), -1.0f, 1e-7f);
  EXPECT_NEAR(trig::tan(pi / 4), 1.0f, 2e-7f);
  EXPECT_NEAR(trig::cos(56.3099327f * pi / 180.0f), 0.5547002f, 2e-7f);
  for (float x : {0.1f, 1.0f, 2.5f, 4.0f, 100.0f}) {
    // Exact equality holds because both functions reduce |x| and apply the sign last.
    EXPECT_EQ(trig::sin(-x), -trig::sin(x)) << x;
    EXPECT_EQ(trig::cos(-x), trig::cos(x)) << x;
  }
}

TEST(Trig, HugeAndNonFiniteAnglesStayInRange) {
  // Only the range is checked: fmod by a rounded 2π drifts from the true angle.
  for (float x : {1e6f, -3e9f, 1e30f, std::numeric_limits<float>::max()}) {
    EXPECT_LE(std::abs(trig::sin(x)), 1.0f) << x;
    EXPECT_LE(std::abs(trig::cos(x)), 1.0f) << x;
  }
  for (float x : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(trig::sin(x)));
    EXPECT_TRUE(std::isnan(trig::cos(x)));
  }
}

TEST(Trig, Atan2CoversEveryQuadrantAndEdge) {
  double worst = 0.0;
  for (float a = -3.14f; a <= 3.14f; a += 0.0031f) {
    for (float r : {1e-3f, 0.7f, 25.0f}) {
      const float y = r * std::sin(a), x = r * std::cos(a);
      // The reference takes the rounded y and x, not a, so their rounding is not counted as error.
      worst = std::max(worst, std::abs(trig::atan2(y, x) - std::atan2(double{y}, double{x})));
    }
  }
  EXPECT_LT(worst, 3e-7);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float y, x, angle;
  } edges[] = {
      {0.0f, 1.0f, 0.0f},     {0.0f, -1.0f, pi},      {-0.0f, -1.0f, -pi},   {1.0f, 0.0f, pi / 2},
      {-1.0f, 0.0f, -pi / 2}, {0.0f, 0.0f, 0.0f},     {0.0f, -0.0f, pi},     {1.0f, inf, 0.0f},
      {1.0f, -inf, pi},       {inf, 1.0f, pi / 2},    {inf, inf, pi / 4},    {-inf, -inf, -3 * pi / 4},
      {1e-30f, 1e30f, 0.0f},  {1e30f, 1e-30f, pi / 2},
  };
  // In the last two rows y / x underflows to 0 and overflows to infinity, which must still give 0
  // and π/2.
  for (const auto& e : edges) {
    EXPECT_NEAR(trig::atan2(e.y, e.x), e.angle, 1e-6f) << e.y << ", " << e.x;
    EXPECT_NEAR(trig::atan2(e.y, e.x), std::atan2(e.y, e.x), 1e-6f) << e.y << ", " << e.x;
  }
  EXPECT_TRUE(std::signbit(trig::atan2(-0.0f, 1.0f)));
  EXPECT_TRUE(std::isnan(trig::atan2(std::numeric_limits<float>::quiet_NaN(), 1.0f)));
}

}  // namespace
