/*
 * Exercises text layout and the glyph atlas against the real embedded fonts, with no window or
 * GPU. Each test gets a new shaper, so cache counts start from zero, while the fonts are opened
 * once and shared. Layout tests check widths, line heights, cache keys and eviction by passing
 * frame numbers by hand. The atlas tests feed glyph ids from a shaped string into the atlas, as
 * drawing code would, and then look at its entries and pixels.
 */
#include "engine/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using engine::FontSet;
using engine::GlyphAtlas;
using engine::HudFont;
using engine::TextShaper;

class Text : public ::testing::Test {
 protected:
  // Built on first use and kept for the whole run, so the faces are not opened again for each
  // test.
  static FontSet& fonts() {
    static FontSet set;
    return set;
  }
  TextShaper shaper{fonts()};
  float width(const std::string& s, float size, HudFont f = HudFont::Regular) {
    return shaper.shape(s, size, f, 0).width;
  }
};

TEST_F(Text, EmptyTextHasNoWidthAndTheLineHeightOfItsSize) {
  // Line height is 1.25 times the size, rounded up: 13 gives 16.25 and so 17, while 12 and 16 land
  // on whole pixels.
  struct Case {
    float size, line_height;
  } cases[] = {{12.0f, 15.0f}, {13.0f, 17.0f}, {16.0f, 20.0f}, {10.4f, 13.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const engine::Shaped& s = shaper.shape("", c.size, HudFont::Bold, 0);
    EXPECT_EQ(s.width, 0.0f);
    EXPECT_EQ(s.line_height, c.line_height);
  }
}

TEST_F(Text, WidthsFollowTheFaceAndScaleWithSize) {
  // Inter Regular's "H" advance is 1522/2048 em; HarfBuzz rounds to 1/64 px.
  EXPECT_NEAR(width("H", 16.0f), 16.0f * 1522.0f / 2048.0f, 1.0f / 64.0f);
  EXPECT_NEAR(width("HH", 16.0f), 2.0f * width("H", 16.0f), 1.0f / 64.0f);
  EXPECT_NEAR(width("Keelbrand", 32.0f), 2.0f * width("Keelbrand", 16.0f), 2.0f / 64.0f);
  // Bold and display faces are their own faces, with their own advances.
  EXPECT_GT(width("Keelbrand", 16.0f, HudFont::Bold), width("Keelbrand", 16.0f, HudFont::Regular));
  EXPECT_NE(width("Keelbrand", 16.0f, HudFont::DisplayBold), width("Keelbrand", 16.0f, HudFont::Bold));
}

TEST_F(Text, SeveralLinesMeasureTheWidestAndOneLineHeight) {
  // s is read again after width() has added a second cache entry, so inserting must not move
  // existing entries.
  const engine::Shaped& s = shaper.shape("ab\nabcdef\r\nabc", 14.0f, HudFont::Regular, 0);
  EXPECT_FLOAT_EQ(s.width, width("abcdef", 14.0f));
  EXPECT_EQ(s.line_height, std::ceil(1.25f * 14.0f));
  std::uint32_t last_line = 0;
  for (const auto& g : s.glyphs) last_line = std::max(last_line, g.line);
  EXPECT_EQ(last_line, 2u);
}

TEST_F(Text, TheCacheIsKeyedByTextSizeBitsAndFace) {
  shaper.shape("Strike", 16.0f, HudFont::Regular, 0);
  shaper.shape("Strike", 16.0f, HudFont::Regular, 1);
  EXPECT_EQ(shaper.shaped_count(), 1u);
  // The next float above 16 differs in a single bit, which is enough for a separate entry.
  shaper.shape("Strike", std::nextafter(16.0f, 17.0f), HudFont::Regular, 1);
  EXPECT_EQ(shaper.shaped_count(), 2u);
  shaper.shape("Strike", 16.0f, HudFont::SemiBold, 1);
  shaper.shape("Strike!", 16.0f, HudFont::Regular, 1);
  EXPECT_EQ(shaper.shaped_count(), 4u);
  EXPECT_EQ(shaper.cached(), 4u);
}

TEST_F(Text, AnEntryLives599FramesWithoutUseAndGoesAt600) {
  shaper.shape("old", 12.0f, HudFont::Regular, 10);
  shaper.shape("new", 12.0f, HudFont::Regular, 20);
  // 609 - 10 is 599, one short of the limit. At 610 "old" reaches 600 and goes, while "new" is
  // only 590 frames idle. The find calls between do not refresh an entry, or "old" would survive.
  shaper.evict(10 + 599);
  EXPECT_NE(shaper.find("old", std::bit_cast<std::uint32_t>(12.0f), HudFont::Regular), nullptr);
  shaper.evict(10 + 600);
  EXPECT_EQ(shaper.find("old", std::bit_cast<std::uint32_t>(12.0f), HudFont::Regular), nullptr);
  EXPECT_NE(shaper.find("new", std::bit_cast<std::uint32_t>(12.0f), HudFont::Regular), nullptr);
  // Coming back after eviction shapes it again.
  std::uint64_t before = shaper.shaped_count();
  shaper.shape("old", 12.0f, HudFont::Regular, 700);
  EXPECT_EQ(shaper.shaped_count(), before + 1);
}

TEST_F(Text, GlyphsNoFaceHasStillAdvanceAndBadBytesDoNotStopShaping) {
  // CJK is in none of the five faces: the missing-glyph box stands in.
  EXPECT_GT(width("\xe4\xb8\x80", 16.0f), 0.0f);
  // The literal is split because "\xfeb" would read the b as another hex digit.
  EXPECT_GT(width("a\xff\xfe" "b", 16.0f), width("ab", 16.0f));
  // The first two bytes of a three-byte character, cut off at the end of the text.
  EXPECT_EQ(width("a\xe4\xb8", 16.0f) > 0.0f, true);
}

TEST_F(Text, UnusableSizesLayOutNothing) {
  for (float size : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(size);
    const engine::Shaped& s = shaper.shape("abc", size, HudFont::Regular, 0);
    EXPECT_EQ(s.width, 0.0f);
    EXPECT_TRUE(s.glyphs.empty());
  }
}

TEST_F(Text, TheAtlasKeepsDrawnGlyphsThroughATrimAndFreesTheRest) {
  GlyphAtlas atlas(fonts());
  const engine::Shaped& s = shaper.shape("Ag", 24.0f, HudFont::Regular, 0);
  ASSERT_EQ(s.glyphs.size(), 2u);
  const engine::AtlasGlyph* a = atlas.get(0, s.glyphs[0].glyph, 24.0f, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_GT(a->w, 0);
  EXPECT_GT(a->top, 10);  // a capital stands well above the baseline
  atlas.get(0, s.glyphs[1].glyph, 24.0f, 0);
  // The same glyph at another horizontal shift is a separate bitmap, so "A" and two of "g" make
  // three entries.
  atlas.get(0, s.glyphs[1].glyph, 24.0f, 2);
  EXPECT_EQ(atlas.glyph_count(), 3u);
  atlas.trim();  // all three were drawn in the first period
  EXPECT_EQ(atlas.glyph_count(), 3u);
  // The trim rebuilt the entries, so the earlier pointer must not be used. This call also marks
  // "A" as drawn in the new period.
  const engine::AtlasGlyph* again = atlas.get(0, s.glyphs[0].glyph, 24.0f, 0);
  ASSERT_NE(again, nullptr);
  // Its pixels moved with it.
  std::uint64_t sum = 0;
  for (int y = 0; y < again->h; ++y) {
    for (int x = 0; x < again->w; ++x) sum += atlas.pixels()[(again->y + y) * GlyphAtlas::width + again->x + x];
  }
  EXPECT_GT(sum, 0u);
  atlas.trim();  // only "A" was drawn since
  EXPECT_EQ(atlas.glyph_count(), 1u);
}

TEST_F(Text, ASpaceTakesNoRoomInTheAtlas) {
  GlyphAtlas atlas(fonts());
  const engine::Shaped& s = shaper.shape(" ", 24.0f, HudFont::Regular, 0);
  ASSERT_EQ(s.glyphs.size(), 1u);
  const engine::AtlasGlyph* a = atlas.get(0, s.glyphs[0].glyph, 24.0f, 0);
  ASSERT_NE(a, nullptr);
  // The entry exists even though its bitmap is empty, so get returns a pointer rather than null.
  EXPECT_EQ(a->w, 0);
}

}  // namespace
