/*
 * Checks the generator of the water's ripple texture, stage by stage. A seed gives a set of waves,
 * the waves give a square of slopes, and the slopes are halved level by level and stored as signed
 * byte pairs. The early tests check rules that hold for each stage, and the last pins a hash of
 * the final bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/ripple_map.hpp"

namespace engine {
namespace {

// Takes the running hash as an argument, so several levels can be chained into one value.
std::uint64_t fnv1a(std::uint64_t h, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(RippleMap, SeedIsTheEightLettersBigEndian) {
  std::uint64_t seed = 0;
  // The cast stops a signed char from spreading its sign over the letters already shifted in.
  for (char c : std::string_view("eelbrand")) seed = seed << 8 | static_cast<std::uint8_t>(c);
  EXPECT_EQ(seed, ripple_seed);
}

TEST(RippleMap, WavesAreNonZeroIntegerVectorsWithinTheBand) {
  const auto waves = ripple_waves(ripple_seed);
  ASSERT_EQ(waves.size(), 300u);
  for (const RippleWave& w : waves) {
    EXPECT_FALSE(w.kx == 0.0f && w.kz == 0.0f);
    EXPECT_EQ(w.kx, std::round(w.kx));
    EXPECT_EQ(w.kz, std::round(w.kz));
    EXPECT_LE(std::abs(w.kx), 48.0f);
    EXPECT_LE(std::abs(w.kz), 48.0f);
    EXPECT_FLOAT_EQ(w.amp, std::pow(std::sqrt(w.kx * w.kx + w.kz * w.kz), -1.6f));
    EXPECT_GE(w.phase, 0.0f);
    EXPECT_LE(w.phase, 6.2832f);
  }
}

TEST(RippleMap, EmptyForSizeZero) { EXPECT_TRUE(ripple_slopes(0, ripple_seed).empty()); }

TEST(RippleMap, LowestSeedBitDoesNotMatter) {
  EXPECT_EQ(ripple_slopes(16, 0x1234), ripple_slopes(16, 0x1235));
  EXPECT_EQ(ripple_slopes(8, 0), ripple_slopes(8, 1));
}

TEST(RippleMap, RootMeanSquareSlopeIsAQuarter) {
  const auto slopes = ripple_slopes(ripple_size, ripple_seed);
  ASSERT_EQ(slopes.size(), 256u * 256u);
  double sum = 0.0;
  for (const glm::vec2& s : slopes) sum += static_cast<double>(s.x) * s.x + static_cast<double>(s.y) * s.y;
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(slopes.size())), 0.25, 1e-4);
}

TEST(RippleMap, QuantisationClampsAndNeverGivesMinus128) {
  // Slopes are clamped to -1..1 and scaled by 127: -1 gives -127, stored as 0x81, 0.5 gives 63.5,
  // rounded away from zero to 64, and 0.003 gives 0.38, so 0.
  const std::vector<glm::vec2> slopes{{2.0f, -2.0f}, {-1.0f, 1.0f}, {0.5f, -0.5f}, {0.0f, 0.003f}};
  const std::vector<std::uint8_t> want{127, 0x81, 0x81, 127, 64, 0xC0, 0, 0};
  EXPECT_EQ(ripple_texture(slopes), want);
}

TEST(RippleMap, LastLevelIsThePatchAverageNearZero) {
  const auto levels = ripple_level_bytes();
  ASSERT_EQ(levels.size(), 9u);
  // Level i is 256 >> i cells wide at two bytes each, down to one cell at level 8.
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i].size(), 2u * (256u >> i) * (256u >> i));
  EXPECT_EQ(levels[8], (std::vector<std::uint8_t>{0, 0}));
}

TEST(RippleMap, HalvingAveragesFloatsNotBytes) {
  // As a byte, 0.004 would already be rounded up to 1 (0.508), so the exact average of 0.001 needs
  // floats.
  const std::vector<glm::vec2> s{{1, 0}, {0, 0}, {0, 0}, {0, 0.004f}};
  const auto half = ripple_halve(s, 2);
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0], glm::vec2(0.25f, 0.001f));
}

// The whole uploaded chain, pinned: any change to the generator, its
// constants or its order of arithmetic shows here.
TEST(RippleMap, UploadedBytesArePinned) {
  const auto levels = ripple_level_bytes();
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& level : levels) h = fnv1a(h, level);
  EXPECT_EQ(h, 0x815a6cdfac70fe1aull) << std::hex << h;
  EXPECT_EQ(levels, ripple_level_bytes());
}

}  // namespace
}  // namespace engine
