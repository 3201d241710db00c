/*
 * Pins down how two settings structs are read from TOML text and how they are laid out as bytes.
 * The text tests feed strings to `from_toml`, which returns either a settings value or an error
 * text that begins with a line and column. The byte tests pass structs through `wire::encode` and
 * `wire::decode` and compare the results with bytes built here by hand. Default values are spelled
 * out as literals in both groups, so a changed default has to be changed here too.
 */
#include "game/movement.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using movement::MovementSettings;
using movement::WaterSettings;

// A file that can't be opened gives an empty string, not an error, so callers must check for empty
// text themselves.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Shifting the bits out lowest byte first fixes the order whatever the host's own byte order, so
// the expected bytes don't depend on the machine. For example, 7.0f has the bits 0x40E00000 and
// becomes 00 00 E0 40.
std::vector<uint8_t> floats_le(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (const float f : values) {
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return out;
}

TEST(MovementSettings, EmptyTextGivesTheDefaults) {
  const auto m = MovementSettings::from_toml("");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, MovementSettings{});
  // Comparing with `MovementSettings{}` alone would follow any edit to the defaults; these
  // literals don't. Both arrays must keep the same order, since the index is all that ties a value
  // to its field.
  const float expected[] = {7.0f, 7.0f, 4.5f, 0.08f, 0.05f, 1.5f, 21.0f, 0.2f, 0.1f, 0.1f, 0.4f, 45.0f, 15.0f, 0.3f};
  const float actual[] = {m->run_speed,   m->strafe_speed, m->backpedal_speed,   m->accel_time,    m->decel_time,
                          m->jump_height, m->gravity,      m->air_control,       m->coyote_time,   m->jump_buffer,
                          m->step_height, m->max_slope_degrees, m->dash_distance, m->dash_duration};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(actual[i], expected[i]) << i;

  const auto w = WaterSettings::from_toml("# nothing but a comment\n\n");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(*w, WaterSettings{});
  EXPECT_EQ(w->swim_speed, 4.5f);
  EXPECT_EQ(w->climb_time_max, 0.55f);
  EXPECT_FALSE(w->auto_climb_on_forward);
}

TEST(MovementSettings, ShippedFilesHoldTheDefaults) {
  const std::string dir = std::string(KEELBRAND_SOURCE_DIR) + "/config/";
  const std::string movement_text = read_file(dir + "movement.toml");
  const std::string water_text = read_file(dir + "water.toml");
  // Empty text parses to the defaults, so without these two checks a missing file would pass the
  // comparisons below.
  ASSERT_FALSE(movement_text.empty());
  ASSERT_FALSE(water_text.empty());
  const auto m = MovementSettings::from_toml(movement_text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, MovementSettings{});
  const auto w = WaterSettings::from_toml(water_text);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(*w, WaterSettings{});
  // Every key is written out, so a changed default without a changed file
  // shows here: each line's key must be read (a wrong value is refused).
  for (const char* key : {"run_speed", "strafe_speed", "backpedal_speed", "accel_time", "decel_time", "jump_height",
                          "gravity", "air_control", "coyote_time", "jump_buffer", "step_height",
                          "max_slope_degrees", "dash_distance", "dash_duration"}) {
    SCOPED_TRACE(key);
    // The leading newline and trailing space match a whole key at the start of a line, not a
    // mention inside a comment or a longer name. A key on the very first line of the file would
    // not be found.
    EXPECT_NE(movement_text.find(std::string("\n") + key + " "), std::string::npos);
    // Unknown keys are ignored whatever their type, so a refusal of the string shows that this key
    // really is read.
    EXPECT_FALSE(MovementSettings::from_toml(std::string(key) + " = \"x\""));
  }
}

TEST(MovementSettings, ValuesAreRead) {
  // An integer is accepted for a float field, and fields not named in the text keep their
  // defaults.
  const auto m = MovementSettings::from_toml("run_speed = 9\n");
  ASSERT_TRUE(m) << m.error();
  MovementSettings expected;
  expected.run_speed = 9.0f;
  EXPECT_EQ(*m, expected);

  const auto all = MovementSettings::from_toml(
      "dash_duration = 1\ngravity = 9.81\nmax_slope_degrees = 60\nsomething_else = \"x\"\n[other]\nrun_speed = 1");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->gravity, 9.81f);
  EXPECT_EQ(all->max_slope_degrees, 60.0f);
  EXPECT_EQ(all->dash_duration, 1.0f);
  EXPECT_EQ(all->run_speed, 7.0f);  // under a table header: not a top-level key

  // Zero and negative numbers are accepted for these fields, so code using them can't count on
  // positive values.
  const auto w = WaterSettings::from_toml("swim_depth = -1\nauto_climb_on_forward = true\nclimb_height = 0");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->swim_depth, -1.0f);
  EXPECT_EQ(w->climb_height, 0.0f);
  EXPECT_TRUE(w->auto_climb_on_forward);
}

TEST(WaterSettings, TablesAreLeftToOtherReaders) {
  const auto w = WaterSettings::from_toml("swim_speed = 5.0\n\n[look]\nwave_speed = \"anything\"\nswim_speed = 9\n");
  ASSERT_TRUE(w) << w.error();
  WaterSettings expected;
  expected.swim_speed = 5.0f;
  EXPECT_EQ(*w, expected);

  // Even a table named `water` isn't searched: `swim_speed` stays at its default 4.5 instead of
  // becoming 5.
  const auto under = WaterSettings::from_toml("[water]\nswim_speed = 5.0\n");
  ASSERT_TRUE(under) << under.error();
  EXPECT_EQ(under->swim_speed, 4.5f);
}

TEST(MovementSettings, FaultyFilesGiveThePlacedFault) {
  struct Case {
    const char* text;
    const char* fault;  // the start of the error text
  };
  // Columns count from 1 and point at the value: `gravity = ` takes ten characters, so its value
  // starts at column 11. Where the fault is in the TOML syntax, only the position is pinned and
  // the wording is left open. 1e39 is refused because it is beyond the largest finite float, about
  // 3.4e38.
  const Case movement_cases[] = {
      {"run_speed = \"fast\"", "line 1, column 13: invalid type: string \"fast\", expected f32"},
      {"gravity = 21\ngravity = 20", "line 2, column "},  // refused by the TOML syntax
      {"run_speed = [1]", "line 1, column 13: invalid type: sequence, expected f32"},
      {"\n[run_speed]\n", "line 2, column 1: invalid type: map, expected f32"},
      {"gravity = true", "line 1, column 11: invalid type: boolean `true`, expected f32"},
      {"gravity = nan", "line 1, column 11: invalid value: floating point `nan`, expected a finite f32"},
      {"gravity = -inf", "line 1, column 11: invalid value: floating point `-inf`, expected a finite f32"},
      {"gravity = 1e39", "line 1, column 11: invalid value: floating point `1e+39`, expected a finite f32"},
      {"run_speed = ", "line 1, column "},
      // The first fault in the text is the one told.
      {"strafe_speed = true\naccel_time = \"x\"", "line 1, column 16: invalid type: boolean"},
      {"accel_time = \"x\"\nstrafe_speed = true", "line 1, column 14: invalid type: string"},
  };
  for (const Case& c : movement_cases) {
    SCOPED_TRACE(c.text);
    const auto m = MovementSettings::from_toml(c.text);
    ASSERT_FALSE(m);
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(m.error().rfind(c.fault, 0), 0u) << m.error();
  }
  // Booleans are strict: 1 is refused here, although float fields take integers. The repeated
  // `[look]` shows that syntax is still checked inside tables whose keys are ignored.
  const Case water_cases[] = {
      {"auto_climb_on_forward = 1", "line 1, column 25: invalid type: integer `1`, expected a boolean"},
      {"auto_climb_on_forward = \"true\"", "line 1, column 25: invalid type: string \"true\", expected a boolean"},
      {"swim_speed = {}", "line 1, column 14: invalid type: map, expected f32"},
      {"swim_speed = 1\n[look]\n[look]", "line 3, column "},
  };
  for (const Case& c : water_cases) {
    SCOPED_TRACE(c.text);
    const auto w = WaterSettings::from_toml(c.text);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().rfind(c.fault, 0), 0u) << w.error();
  }
}

TEST(MovementSettings, ByteForm) {
  const std::vector<uint8_t> m = wire::encode(MovementSettings{});
  EXPECT_EQ(m, floats_le({7.0f, 7.0f, 4.5f, 0.08f, 0.05f, 1.5f, 21.0f, 0.2f, 0.1f, 0.1f, 0.4f, 45.0f, 15.0f, 0.3f}));
  // 14 floats of 4 bytes each, with no header or padding.
  ASSERT_EQ(m.size(), 56u);
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 12),
            (std::vector<uint8_t>{0x00, 0x00, 0xE0, 0x40, 0x00, 0x00, 0xE0, 0x40, 0x00, 0x00, 0x90, 0x40}));

  WaterSettings water;
  std::vector<uint8_t> w = wire::encode(water);
  std::vector<uint8_t> expected =
      floats_le({4.5f, 3.0f, 0.25f, 1.3f, 1.4f, 0.55f, 14.0f, 1.5f, 0.55f, 0.6f, 3.5f, 0.0f, 1.0f, 0.3f, 0.55f});
  // The boolean follows the 15 floats as a single byte, giving 15 * 4 + 1 = 61.
  expected.push_back(0);
  EXPECT_EQ(w, expected);
  ASSERT_EQ(w.size(), 61u);
  water.auto_climb_on_forward = true;
  EXPECT_EQ(wire::encode(water).back(), 1);
}

TEST(MovementSettings, RoundTripKeepsEveryBit) {
  MovementSettings m;
  m.gravity = std::bit_cast<float>(0x7FC01234u);  // a NaN with a payload
  m.run_speed = -0.0f;
  m.dash_duration = std::numeric_limits<float>::infinity();
  m.air_control = std::numeric_limits<float>::denorm_min();
  const std::vector<uint8_t> bytes = wire::encode(m);
  const auto back = wire::decode<MovementSettings>(bytes);
  ASSERT_TRUE(back);
  // Bytes are compared because float equality would mislead here: a NaN never equals itself, and
  // -0.0 equals 0.0 even if the sign were lost.
  EXPECT_EQ(wire::encode(*back), bytes);

  WaterSettings w;
  w.buoyancy_speed = std::bit_cast<float>(0xFF800001u);
  w.climb_time_max = 123.25f;
  w.auto_climb_on_forward = true;
  const std::vector<uint8_t> wb = wire::encode(w);
  const auto wback = wire::decode<WaterSettings>(wb);
  ASSERT_TRUE(wback);
  EXPECT_EQ(wire::encode(*wback), wb);
  EXPECT_TRUE(wback->auto_climb_on_forward);
}

TEST(MovementSettings, DecodeFaults) {
  const std::vector<uint8_t> m = wire::encode(MovementSettings{});
  // Every cut from 0 to 55 bytes must fail, both between fields and in the middle of a float.
  for (size_t n = 0; n < m.size(); ++n) {
    SCOPED_TRACE(n);
    const auto r = wire::decode<MovementSettings>(std::span(m.data(), n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), wire::DecodeError::UnexpectedEnd);
  }
  std::vector<uint8_t> w = wire::encode(WaterSettings{});
  // 60 bytes hold all 15 floats, so only the boolean is missing.
  EXPECT_EQ(wire::decode<WaterSettings>(std::span(w.data(), 60)).error(), wire::DecodeError::UnexpectedEnd);
  // The last byte is the boolean, and 2 is refused instead of being taken as true.
  w.back() = 2;
  EXPECT_EQ(wire::decode<WaterSettings>(w).error(), wire::DecodeError::BadBoolean);
  w.back() = 1;
  w.push_back(0xFF);  // trailing bytes belong to whoever reads next
  ASSERT_TRUE(wire::decode<WaterSettings>(w));
}

}  // namespace
