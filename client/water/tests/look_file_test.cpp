/*
 * Checks how the text of a water settings file becomes a WaterLook, from plain strings and from
 * the config file in the source tree. A look that parses is compared whole with an expected value,
 * so a field the text leaves out must keep its default. A look that fails must carry an error
 * text, and the last test pins parts of its wording.
 */
#include "client/water/look_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "game/movement.hpp"

namespace client {
namespace {

using engine::WaterLook;

TEST(ParseLook, DefaultsWithoutALookTable) {
  EXPECT_EQ(parse_look(""), WaterLook{});
  // Neither a key outside the look table nor another table is an error here, since other readers
  // share the file.
  EXPECT_EQ(parse_look("swim_speed = 9\n[other]\nx = \"anything\"\n"), WaterLook{});
}

TEST(ParseLook, ShippedFileHoldsEveryDefault) {
  std::ifstream in(std::string(KEELBRAND_SOURCE_DIR) + "/config/water.toml");
  std::stringstream text;
  text << in.rdbuf();
  const auto look = parse_look(text.str());
  // Stops the test here on failure, as the next check dereferences the result.
  ASSERT_TRUE(look) << look.error();
  EXPECT_EQ(*look, WaterLook{});
  // The swimming reader still takes the same file and skips the look.
  EXPECT_TRUE(movement::WaterSettings::from_toml(text.str()));
}

TEST(ParseLook, Fields) {
  struct Case {
    const char* name;
    const char* text;
    bool good;
    // Compared only when good is true; failing cases leave it at {}.
    WaterLook expect;
  };
  WaterLook wave;
  wave.wave_speed = 1.0f;
  WaterLook absorb;
  // These values are exact in binary, so comparing floats for equality holds.
  absorb.absorption = {1.0f, 0.5f, 0.25f};
  WaterLook zero_fade;
  zero_fade.ripple_fade = 0.0f;
  zero_fade.wake_length = -3.0f;
  const Case cases[] = {
      {"an integer number", "[look]\nwave_speed = 1\n", true, wave},
      {"an inline table", "look = { wave_speed = 1.0 }\n", true, wave},
      {"a misspelt key is skipped", "[look]\nwave_sped = 7\nwave_speed = 1\n", true, wave},
      {"three numbers set all channels", "[look]\nabsorption = [1, 0.5, 0.25]\n", true, absorb},
      {"zero and negative values are taken as written", "[look]\nripple_fade = 0\nwake_length = -3\n", true,
       zero_fade},
      {"look is a number", "look = 3\n", false, {}},
      {"look is an array", "look = [0.1, 0.2]\n", false, {}},
      {"two numbers for a colour", "[look]\nabsorption = [1, 2]\n", false, {}},
      {"a text for a number", "[look]\nwave_size = \"big\"\n", false, {}},
      {"a field given twice", "[look]\nwave_size = 1\nwave_size = 2\n", false, {}},
      {"a syntax error", "[look\n", false, {}},
      // Not finite: the shaders and the simulations would spread it everywhere.
      {"nan", "[look]\nwave_speed = nan\n", false, {}},
      {"infinity in a colour", "[look]\nscatter_color = [0, inf, 0]\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto look = parse_look(c.text);
    // A mismatch ends the whole test, so later cases do not run. The error is read only when there
    // is no value.
    ASSERT_EQ(look.has_value(), c.good) << (look ? "" : look.error());
    if (look) {
      EXPECT_EQ(*look, c.expect);
    }
  }
}

TEST(ParseLook, ErrorTextsNameWhatWasExpected) {
  EXPECT_NE(parse_look("look = 3\n").error().find("struct WaterLook"), std::string::npos);
  EXPECT_NE(parse_look("[look]\nabsorption = [1, 2]\n").error().find("an array of length 3"), std::string::npos);
  EXPECT_NE(parse_look("[look]\nabsorption = [1, 2]\n").error().find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace client
