#include "client/sound/builtin.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/sound/synth.hpp"

namespace {

using sounds::NamedSound;

// FNV-1a over the bits of every sample: a change of any sample by any amount
// changes it.
uint64_t hash_of(const std::vector<float>& samples) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (float s : samples) {
    uint32_t bits = std::bit_cast<uint32_t>(s);
    for (int i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

float peak_of(const std::vector<float>& x, size_t end) {
  float peak = 0.0f;
  for (size_t i = 0; i < end; ++i) peak = std::max(peak, std::abs(x[i]));
  return peak;
}

struct Expected {
  std::string_view name;
  size_t samples;
  uint64_t hash;
};

// The samples as this machine's math library computes them; a change of any
// recipe, constant, seed or order of operations shows here at once.
constexpr Expected expected[] = {
    {"press", 3969, 0xb0c0e5f882f1bbf9ull},
    {"refused", 4851, 0x4ccb65db3614473dull},
    {"queued", 1323, 0x89e9da1cff93a07cull},
    {"death", 42336, 0xb3f2f8222f3ca6b8ull},
    {"kill", 14112, 0xeb6db504231109c5ull},
    {"ping_warning", 14994, 0x5c053d2791437079ull},
    {"ping_info", 18522, 0x78b208213d0dece0ull},
    {"chat", 7056, 0xe1d20996be629671ull},
    {"ready", 16758, 0x489dd184a6bae0f9ull},
    {"interrupted", 9702, 0x19eb187c398bc8c9ull},
    {"hurt", 13230, 0x3a9eec84366be6d3ull},
    {"swing", 18522, 0xeb0debcecb381cabull},
    {"strike", 18522, 0xeb0debcecb381cabull},
    {"charge", 15876, 0xfc6afe9181f63ff1ull},
    {"stun", 11025, 0x9f7ceaa59689ea5ull},
    {"grit", 26460, 0x40f2f561189eb3e3ull},
};

class BuiltinSounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { list = new std::vector<NamedSound>(sounds::all_sounds()); }
  static void TearDownTestSuite() {
    delete list;
    list = nullptr;
  }
  static std::vector<NamedSound>* list;
};
std::vector<NamedSound>* BuiltinSounds::list = nullptr;

TEST_F(BuiltinSounds, SixteenInOrderWithTheirLengthsAndPinnedSamples) {
  ASSERT_EQ(list->size(), std::size(expected));
  for (size_t i = 0; i < list->size(); ++i) {
    const NamedSound& sound = (*list)[i];
    SCOPED_TRACE(sound.name);
    EXPECT_EQ(sound.name, expected[i].name);
    EXPECT_EQ(sound.samples.size(), expected[i].samples);
    EXPECT_EQ(hash_of(sound.samples), expected[i].hash) << fmt::format("{:#x}", hash_of(sound.samples));
  }
}

TEST_F(BuiltinSounds, PeakAtNineTenthsStartSilentAndStayFinite) {
  for (const NamedSound& sound : *list) {
    SCOPED_TRACE(sound.name);
    EXPECT_EQ(sound.samples.front(), 0.0f);
    for (float s : sound.samples) ASSERT_TRUE(std::isfinite(s) && std::abs(s) <= 0.9f + 1e-6f);
    // Before the fade of its last 219 samples (a mix adds no fade of its own).
    const bool mixed = sound.name == "press" || sound.name == "stun";
    const size_t end = mixed ? sound.samples.size() : sound.samples.size() - 219;
    EXPECT_NEAR(peak_of(sound.samples, end), 0.9f, 1e-6f);
  }
}

TEST_F(BuiltinSounds, RecipeShapes) {
  auto find = [&](std::string_view name) -> const std::vector<float>& {
    for (const NamedSound& s : *list) {
      if (s.name == name) return s.samples;
    }
    throw std::runtime_error("no such sound");
  };
  EXPECT_EQ(find("swing"), find("strike"));

  // The gap between the two warning beeps is silent.
  const std::vector<float>& warning = find("ping_warning");
  size_t gap = 0;
  for (size_t i = 0; i < warning.size(); ++i) {
    const float t = sounds::time_of(i);
    if (t > 0.15f && t < 0.17f) {
      ++gap;
      ASSERT_EQ(warning[i], 0.0f) << i;
    }
  }
  EXPECT_GT(gap, 800u);

  // The death sound's voice ends at 0.58 s and its thud starts after 0.62 s.
  const std::vector<float>& death = find("death");
  const auto at = [](float t) { return static_cast<size_t>(t * 44100.0f); };
  EXPECT_LT(peak_of(std::vector<float>(death.begin() + at(0.6f), death.begin() + at(0.62f)), at(0.62f) - at(0.6f)),
            peak_of(std::vector<float>(death.begin() + at(0.62f), death.begin() + at(0.7f)), at(0.7f) - at(0.62f)));

  // Two calls give the same list.
  const std::vector<NamedSound> again = sounds::all_sounds();
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].samples, (*list)[i].samples) << again[i].name;
}

// The pitch of a stretch of a sound from its rising zero crossings: a check of
// the recipes' sense (a τ left out or doubled shows at once), not of their bits.
// Only for plain tones: the warning ping's added square wave crosses zero
// more often than its pitch.
double pitch_between(const std::vector<float>& x, float from, float to) {
  const auto a = static_cast<size_t>(from * 44100.0f);
  const auto b = static_cast<size_t>(to * 44100.0f);
  std::vector<size_t> rising;
  for (size_t i = a + 1; i < b; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) rising.push_back(i);
  }
  if (rising.size() < 2) return 0.0;
  return 44100.0 * static_cast<double>(rising.size() - 1) / static_cast<double>(rising.back() - rising.front());
}

TEST_F(BuiltinSounds, TonesAreAtTheirPitches) {
  auto find = [&](std::string_view name) -> const std::vector<float>& {
    for (const NamedSound& s : *list) {
      if (s.name == name) return s.samples;
    }
    throw std::runtime_error("no such sound");
  };
  struct Case {
    std::string_view sound;
    float from, to;
    double hz;
  };
  const Case cases[] = {
      {"queued", 0.0f, 0.029f, 2600.0},    {"refused", 0.0f, 0.1f, 120.0},  {"chat", 0.0f, 0.059f, 880.0},
      {"chat", 0.061f, 0.15f, 1320.0},     {"ping_info", 0.0f, 0.089f, 660.0},
      {"stun", 0.06f, 0.24f, 95.0 - 140.0 * 0.15}, {"press", 0.02f, 0.08f, 210.0 - 900.0 * 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}..{} s", c.sound, c.from, c.to));
    EXPECT_NEAR(pitch_between(find(c.sound), c.from, c.to), c.hz, c.hz * 0.06);
  }
}

}  // namespace
