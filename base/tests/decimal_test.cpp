/*
 * Pins the rounding, special values and saturation of the decimal helpers to exact results.
 */
#include "base/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Decimal, FixedRoundsHalvesAwayFromZero) {
  // The sign comes from the input, not the rounded digits: -0.04 at one place scales to 0.4,
  // rounds to 0 and still prints "-0.0".
  struct Case {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {0.125, 2, "0.13"},  {-0.125, 2, "-0.13"}, {2.5, 0, "3"},     {-2.5, 0, "-3"},    {0.5, 0, "1"},
      {1.25, 1, "1.3"},    {2.96, 1, "3.0"},     {0.0, 1, "0.0"},   {-0.04, 1, "-0.0"}, {7.0, 0, "7"},
      {1234.5, 0, "1235"}, {0.05, 1, "0.1"},     {0.001, 3, "0.001"}, {12.345678, 9, "12.345678000"},
      // 2.675 is stored a little below the tie, so it stays down.
      {2.675, 2, "2.67"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(base::fixed(c.value, c.digits), c.text);
  }
  EXPECT_EQ(base::fixed(std::nan(""), 1), "NaN");
  EXPECT_EQ(base::fixed(-std::numeric_limits<double>::infinity(), 0), "-inf");
  // 1e300 is beyond 2^53, so it skips the integer conversion and prints directly: 301 digits, no
  // point.
  EXPECT_EQ(base::fixed(1e300, 0).size(), 301u);
}

TEST(Decimal, WholeNumbersSaturate) {
  EXPECT_EQ(base::round_half_away(-0.5), -1.0);
  EXPECT_EQ(base::saturate_i32(std::nan("")), 0);
  EXPECT_EQ(base::saturate_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(base::saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  // The cast drops the fraction, so -3.9 gives -3 where rounding would give -4.
  EXPECT_EQ(base::saturate_i32(-3.9), -3);
}

}  // namespace
