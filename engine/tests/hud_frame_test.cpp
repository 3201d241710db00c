/*
 * Checks how a HUD frame collects its entries. Rects and texts go to the layer named in the call,
 * each kind in its own list and in call order, and an unknown layer throws. The small helpers
 * build entries whose x or text is the tag that the order checks read back.
 */
#include "engine/hud.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using engine::HudFrame;
using engine::HudRect;
using engine::HudText;

HudRect at_x(float x) {
  HudRect r;
  r.pos = {x, 0.0f};
  r.size = {10.0f, 10.0f};
  return r;
}

HudText label(const char* s) {
  HudText t;
  t.text = s;
  return t;
}

TEST(HudFrame, NewFrameIsEmptyAndOneRectMakesItNonEmpty) {
  HudFrame f;
  EXPECT_TRUE(f.is_empty());
  f.rect(1, at_x(0));
  EXPECT_FALSE(f.is_empty());
  EXPECT_TRUE(f.layers[0].rects.empty());
  EXPECT_TRUE(f.layers[0].texts.empty());
  EXPECT_EQ(f.layers[1].rects.size(), 1u);
}

TEST(HudFrame, AppendsKeepTheirOrderPerLayer) {
  HudFrame f;
  f.text(0, label("a"));
  f.rect(0, at_x(1));
  f.rect(1, at_x(9));
  f.rect(0, at_x(2));
  f.text(0, label("b"));
  f.rect(0, at_x(3));
  ASSERT_EQ(f.layers[0].rects.size(), 3u);
  EXPECT_EQ(f.layers[0].rects[0].pos.x, 1.0f);
  EXPECT_EQ(f.layers[0].rects[1].pos.x, 2.0f);
  EXPECT_EQ(f.layers[0].rects[2].pos.x, 3.0f);
  ASSERT_EQ(f.layers[0].texts.size(), 2u);
  EXPECT_EQ(f.layers[0].texts[0].text, "a");
  EXPECT_EQ(f.layers[0].texts[1].text, "b");
  EXPECT_EQ(f.layers[1].rects.size(), 1u);
}

TEST(HudFrame, ALayerOutOfRangeAppendsNothing) {
  HudFrame f;
  // Layers 0 and 1 exist, so 2 is the first index refused. The frame must still be empty after
  // both throws.
  EXPECT_THROW(f.rect(2, at_x(0)), std::out_of_range);
  EXPECT_THROW(f.text(7, label("x")), std::out_of_range);
  EXPECT_TRUE(f.is_empty());
}

}  // namespace
