// Wheel turns over the combat log: how many lines they scroll.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "client/app.hpp"

namespace {

TEST(Wheel, LinesOfAWheelTurn) {
  struct Case {
    double delta;
    bool pixels;
    int32_t lines;
  } cases[] = {
      {1, false, 3},         {-2, false, -6},    {0.5, false, 2},  // 1.5 rounds away from zero
      {-0.5, false, -2},     {0.1, false, 0},    {17, true, 1},    {25.5, true, 2},
      {-8.5, true, -1},      {8.4, true, 0},     {1e12, false, std::numeric_limits<int32_t>::max()},
      {-1e12, true, std::numeric_limits<int32_t>::min()},
      {NAN, false, 0},       {INFINITY, true, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(client::wheel_lines(c.delta, c.pixels), c.lines) << c.delta << " " << c.pixels;
}

}  // namespace
