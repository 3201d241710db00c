/*
 * Checks how the text of the audio settings becomes an AudioSettings value or an error message.
 * Good input is compared as a whole struct against the defaults with a few fields changed, so a
 * field altered by mistake is caught as well. Bad input must give an error that says where the
 * fault is and what was expected. The shipped configuration file is parsed too and has to match
 * the defaults in the code.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client/sound/player.hpp"

namespace {

using sounds::AudioSettings;
using sounds::parse_settings;

// Takes a plain function pointer, which the capture-free lambdas in the table convert to. A case
// names just the fields that differ from the defaults.
AudioSettings with(void (*change)(AudioSettings&)) {
  AudioSettings s;
  change(s);
  return s;
}

TEST(AudioSettings, DefaultsAndTheShippedFile) {
  const AudioSettings d;
  EXPECT_EQ(d.master, 0.8f);
  EXPECT_EQ(d.ui, 0.7f);
  EXPECT_EQ(d.abilities, 0.8f);
  EXPECT_FALSE(d.muted);
  EXPECT_EQ(d.pitch_jitter, 0.04f);
  EXPECT_EQ(d.volume_jitter, 0.08f);
  EXPECT_EQ(d.nope_every, 0.12f);

  std::ifstream in(std::string(KEELBRAND_SOURCE_DIR) + "/config/audio.toml");
  std::ostringstream text;
  text << in.rdbuf();
  // Needed because a file that can't be opened leaves the text empty, and empty text parses to the
  // defaults, so the comparison below would pass without having read anything.
  ASSERT_NE(text.str().find("[audio]"), std::string::npos);
  const auto shipped = parse_settings(text.str());
  ASSERT_TRUE(shipped) << shipped.error();
  // Ties the two together: a default changed in the code must be changed in the file as well, and
  // the other way round.
  EXPECT_EQ(*shipped, d);
}

TEST(AudioSettings, ReadsWhatIsGivenAndDefaultsTheRest) {
  struct Case {
    const char* text;
    AudioSettings expected;
  };
  const Case cases[] = {
      {"", AudioSettings{}},
      {"# only a comment\n", AudioSettings{}},
      {"[audio]\n", AudioSettings{}},
      {"[audio]\nmuted = true\n", with([](AudioSettings& s) { s.muted = true; })},
      {"[audio]\nmaster = 1\n", with([](AudioSettings& s) { s.master = 1.0f; })},
      {"audio = { ui = 0.25, nope_every = 0 }\n", with([](AudioSettings& s) {
         // The inline table form is read like an [audio] section, and the integer 0 is accepted
         // for a float.
         s.ui = 0.25f;
         s.nope_every = 0.0f;
       })},
      // No range limits beyond the jitter's: negative and large values stand.
      {"[audio]\nmaster = -2\nabilities = 1e30\nvolume_jitter = 3\nnope_every = -1\n", with([](AudioSettings& s) {
         s.master = -2.0f;
         // Large but still finite in single precision, unlike the 1e39 in the fault table.
         s.abilities = 1e30f;
         s.volume_jitter = 3.0f;
         s.nope_every = -1.0f;
       })},
      {"[audio]\npitch_jitter = -0.999\n", with([](AudioSettings& s) { s.pitch_jitter = -0.999f; })},
      // Other keys and tables, and keys in other letter case, are ignored.
      {"volume = 3\n[graphics]\nmaster = 0.1\n[audio]\nMaster = 0.1\nloud = true\nmaster = 0.5\n",
       with([](AudioSettings& s) { s.master = 0.5f; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_settings(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(AudioSettings, FaultsArePlacedAndNamed) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages may be fragments, as they are searched for within the error. Columns count from 1 and
  // point at the value: in master = "loud" the opening quote is column 10. 1e39 is finite as a
  // double but beyond the largest float, about 3.4e38, so it is refused like an infinity.
  const Case cases[] = {
      {"[audio]\nmaster = \"loud\"\n", "line 2, column 10: invalid type: string \"loud\", expected f32"},
      {"audio = 5\n", "line 1, column 9: invalid type: integer `5`, expected struct AudioSettings"},
      {"[audio]\nmuted = 1\n", "line 2, column 9: invalid type: integer `1`, expected a boolean"},
      {"[audio]\nmaster = 0.5\nmaster = 0.6\n", "line 3"},
      {"[audio]\n[audio]\n", "line 2"},
      {"[audio\n", "line 1"},
      // Mended: a number that is not finite would reach the mixer as such.
      {"[audio]\nmaster = nan\n", "line 2, column 10: invalid value: floating point `nan`, expected a finite f32"},
      {"[audio]\nui = inf\n", "expected a finite f32"},
      {"[audio]\nabilities = -inf\n", "expected a finite f32"},
      {"[audio]\nvolume_jitter = nan\n", "expected a finite f32"},
      {"[audio]\nnope_every = inf\n", "expected a finite f32"},
      {"[audio]\nmaster = 1e39\n", "expected a finite f32"},
      // Mended: a pitch jitter of 1 or more could draw a rate of 0 or below.
      {"[audio]\npitch_jitter = 1\n",
       "line 2, column 16: invalid value: integer `1`, expected a pitch_jitter between -1 and 1, both excluded"},
      {"[audio]\npitch_jitter = -1.5\n", "expected a pitch_jitter between -1 and 1, both excluded"},
      {"[audio]\npitch_jitter = nan\n", "expected a finite f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_settings(c.text);
    // Must stop here on an unexpected success, since there would be no error to read below.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
}

}  // namespace
