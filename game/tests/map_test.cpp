#include "game/map.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Map, TestMapHasItsBlocks) { EXPECT_EQ(map::test_map().size(), 59u); }

TEST(Map, RayDownMeetsGround) {
  const map::World world = map::test_world();
  const auto hit = world.cast_ray({0, 10, 0}, {0, -1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 10.0f, 1e-5);
}

}  // namespace
