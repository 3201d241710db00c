/*
 * Runs the configuration readers on real files in a temporary folder and follows what `LiveConfig`
 * does as those files change. `open_at` makes the first read, `check` is the periodic look that
 * reads again after a change, `load` reads at once, and `replace` puts in a value from elsewhere.
 * The tests watch the status text and the value together, since a refused file must change the
 * first and leave the second. The broader tests send several readers through `reload`, which loads
 * a good text, swaps the file and checks once.
 */
#include "client/live_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/tests/promptly.hpp"

#include "client/hud/layout.hpp"
#include "client/sound/player.hpp"
#include "client/water/look_file.hpp"
#include "game/catalog.hpp"
#include "game/movement.hpp"

namespace client {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, removed afterwards. The name joins the process id
// and the test name, so tests running side by side in several processes don't touch each other's
// files.
class LiveConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("keelbrand_live_config_" + std::to_string(::getpid()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached `TearDown`, and a later process can get the same id, so
    // leftovers are cleared first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const char* name) const { return folder_ / name; }

  // Writes the file and gives it a modification time of its own, so that two
  // writes within the file system's time resolution still differ.
  void write(const fs::path& path, std::string_view text) {
    // The temporary stream closes at the end of this statement. The time must be set after that,
    // as a later flush would overwrite it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Stamps lie ahead of the present and grow by a second with each write: the first is now + 1
    // s, the second now + 2 s.
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp_));
  }

  // One file's reader at work: `first` is loaded, then `second` is put in
  // its place by `swap` and the periodic check runs. Gives the status after
  // the check and whether the value loaded from `first` stayed in force.
  struct Outcome {
    std::string status;
    bool kept = false;
  };
  using Swap = std::function<void(const fs::path&)>;
  // `first` has to give a value different from `start`. Otherwise a reader that fell back to its
  // defaults would look the same as one that kept the loaded value.
  template <class T, class Parse>
  Outcome reload(const char* name, Parse parse, std::string_view first, const Swap& swap, T start = T{}) {
    const fs::path path = file(name);
    // An earlier call in the same test may have left a pipe or a link under this name. Writing to
    // a pipe without a reader would block, and writing through a link would reach its target, so
    // the entry itself is removed first.
    fs::remove(path);
    write(path, first);
    auto config = LiveConfig<T>::open_at(path, name, parse, start);
    EXPECT_EQ(config.status, config_loaded_status("loaded", name)) << "the first text must read";
    // Copied before the swap, because `check` may change `config.value`.
    const T loaded = config.value;
    EXPECT_FALSE(loaded == start) << "the first text must change a value";
    swap(path);
    // Set inside the lambda; it stays false, and fails the test below, if the check never finished
    // or saw no change.
    bool checked = false;
    EXPECT_TRUE(test_support::returns_promptly([&] { checked = config.check(); }, path)) << name;
    EXPECT_TRUE(checked) << name;
    // `kept` compares values, so a file that was read again but gave equal settings would also
    // count as kept.
    return Outcome{config.status, config.value == loaded};
  }
  // The result captures the fixture as well as the text, so it must not outlive the test. It goes
  // through `write`, which gives the second text a later stamp than the first.
  Swap text(std::string text) {
    return [this, text](const fs::path& path) { write(path, text); };
  }

  fs::path folder_;
  int stamp_ = 0;
};

LiveConfig<GraphicsSettings> graphics_at(const fs::path& path) {
  return LiveConfig<GraphicsSettings>::open_at(path, "graphics.toml", GraphicsSettings::from_toml);
}

TEST_F(LiveConfigTest, MissingFileKeepsDefaults) {
  LiveConfig<GraphicsSettings> graphics = graphics_at(file("graphics.toml"));
  EXPECT_EQ(graphics.status, "no graphics.toml, using defaults");
  EXPECT_EQ(graphics.value, GraphicsSettings{});
  EXPECT_EQ(graphics.value.fps_foreground, 200u);
  EXPECT_EQ(graphics.value.fps_background, 30u);
  EXPECT_FALSE(graphics.value.vsync);
  // `modified` is empty while there is no file to take a time from.
  EXPECT_FALSE(graphics.modified);
  // Nothing to re-read while it stays missing.
  EXPECT_FALSE(graphics.check());
}

TEST_F(LiveConfigTest, VsyncAloneKeepsTheRates) {
  write(file("graphics.toml"), "vsync = true\n");
  LiveConfig<GraphicsSettings> graphics = graphics_at(file("graphics.toml"));
  EXPECT_EQ(graphics.status, "loaded graphics.toml");
  // The fields are the foreground rate, the background rate and vsync; keys missing from the file
  // keep their defaults.
  EXPECT_EQ(graphics.value, (GraphicsSettings{200, 30, true}));
  EXPECT_TRUE(graphics.modified);
  EXPECT_FALSE(graphics.check());
}

TEST_F(LiveConfigTest, GraphicsReaderRefusesWrongValues) {
  struct Case {
    const char* text;
    bool good;
  };
  // The rates are unsigned 32-bit integers: 4294967295 is the largest that fits, and one more is
  // refused, not wrapped or clamped. Nothing is converted either, so 60.0 is no integer and 1 is
  // no boolean. An empty text is good and means all defaults.
  const Case cases[] = {
      {"", true},
      {"fps_foreground = 0\nfps_background = 0\n", true},
      {"fps_foreground = 4294967295\n", true},
      {"unknown = \"ignored\"\n", true},
      {"fps_foreground = 4294967296\n", false},
      {"fps_foreground = -1\n", false},
      {"fps_foreground = 60.0\n", false},
      {"vsync = 1\n", false},
      {"vsync = true\nvsync = false\n", false},
      {"fps_background = \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GraphicsSettings::from_toml(c.text).has_value(), c.good);
  }
}

TEST_F(LiveConfigTest, SyntaxErrorKeepsPreviousValuesUntilSavedAgain) {
  const fs::path path = file("graphics.toml");
  write(path, "fps_foreground = 144\n");
  LiveConfig<GraphicsSettings> graphics = graphics_at(path);
  ASSERT_EQ(graphics.value.fps_foreground, 144u);

  write(path, "fps_foreground = = 1\n");
  // True says that the file was looked at again, not that the value changed.
  EXPECT_TRUE(graphics.check());
  EXPECT_EQ(graphics.value.fps_foreground, 144u);
  EXPECT_TRUE(graphics.status.starts_with("bad graphics.toml, kept previous values: ")) << graphics.status;
  EXPECT_NE(graphics.status.find("line 1"), std::string::npos) << graphics.status;
  // Not read again until it changes.
  EXPECT_FALSE(graphics.check());

  write(path, "fps_foreground = 90\n");
  EXPECT_TRUE(graphics.check());
  EXPECT_EQ(graphics.value.fps_foreground, 90u);
  EXPECT_EQ(graphics.status, "reloaded graphics.toml");
}

TEST_F(LiveConfigTest, VanishingFileKeepsValueAndComesBack) {
  const fs::path path = file("graphics.toml");
  write(path, "fps_background = 10\n");
  LiveConfig<GraphicsSettings> graphics = graphics_at(path);
  fs::remove(path);
  EXPECT_TRUE(graphics.check());
  EXPECT_EQ(graphics.status, "no graphics.toml, using defaults");
  // The 10 read earlier stays; the default would be 30.
  EXPECT_EQ(graphics.value.fps_background, 10u);
  EXPECT_FALSE(graphics.modified);
  // The absence was noted by the check before, so it is no longer a change.
  EXPECT_FALSE(graphics.check());

  write(path, "fps_background = 20\n");
  EXPECT_TRUE(graphics.check());
  EXPECT_EQ(graphics.value.fps_background, 20u);
  EXPECT_EQ(graphics.status, "reloaded graphics.toml");
}

TEST_F(LiveConfigTest, FileThatIsNotUtf8IsABadFile) {
  const fs::path path = file("graphics.toml");
  // The byte 0xff can't occur in UTF-8. It sits in a TOML comment, which shows that the whole text
  // is tested and not just its keys and values.
  write(path, "vsync = true # \xff\n");
  LiveConfig<GraphicsSettings> graphics = graphics_at(path);
  EXPECT_EQ(graphics.status, "bad graphics.toml, kept previous values: not UTF-8 text");
  // The time is kept for a refused file too, which is why the next check doesn't read it again.
  EXPECT_TRUE(graphics.modified);
  EXPECT_FALSE(graphics.check());
}

TEST_F(LiveConfigTest, ServerValueStaysUntilTheFileChanges) {
  const fs::path path = file("movement.toml");
  // An empty file gives all defaults, so the 0.7 below can come from the replacement alone.
  write(path, "");
  auto movement = LiveConfig<movement::MovementSettings>::open_at(path, "movement.toml",
                                                                  [](std::string_view text) {
                                                                    return movement::MovementSettings::from_toml(text);
                                                                  });
  EXPECT_EQ(movement.status, "loaded movement.toml");
  movement::MovementSettings server;
  server.step_height = 0.7f;
  movement.replace(server, "movement from the server");
  // The file's time is unchanged, so the periodic check leaves the server's value in place.
  EXPECT_FALSE(movement.check());
  EXPECT_EQ(movement.value.step_height, 0.7f);
  // Unlike `check`, `load` reads without asking whether the file changed, and so drops the
  // server's value.
  movement.load("loaded");
  EXPECT_EQ(movement.value.step_height, movement::MovementSettings{}.step_height);
}

// A record that its file gives only as a table is refused as an array of its
// values, instead of having them fill its fields in order; the catalog's
// records take either form, as both programs read them.
TEST_F(LiveConfigTest, ATableGivenAsAnArrayIsRefusedWhereOnlyATableIsRead) {
  const auto array_of = [](std::string_view record) {
    return fmt::format("invalid type: sequence, expected struct {}", record);
  };
  const std::string catalog(combat::Catalog::builtin_text());
  const size_t rules = catalog.find("[rules]\n");
  ASSERT_NE(rules, std::string::npos);
  std::string rules_array = catalog;
  // 8 is the length of "[rules]\n". The keys that followed the header now fall under
  // `[former_rules]`, a table the catalog ignores. The array is a top-level key just as long as no
  // other table header comes before `[rules]` in the built-in text.
  rules_array.replace(rules, 8, "rules = [0.5, 3, false, 90]\n[former_rules]\n");
  const struct {
    const char* what;
    // Held back as a function so that it runs inside the loop, where the trace names the case in
    // any failure from `reload`.
    std::function<Outcome()> run;
    std::string fault;  // in the status; empty: the array reads
  } cases[] = {
      {"audio", [&] {
         return reload<sounds::AudioSettings>("audio.toml", sounds::parse_settings, "[audio]\nmaster = 0.3\n",
                                              text("audio = [5, 6, 7, true, 0.5, 0.5, -3]\n"));
       }, array_of("AudioSettings")},
      {"audio, one value", [&] {
         return reload<sounds::AudioSettings>("audio.toml", sounds::parse_settings, "[audio]\nmaster = 0.3\n",
                                              text("audio = [5]\n"));
       }, array_of("AudioSettings")},
      {"audio as a date", [&] {
         return reload<sounds::AudioSettings>("audio.toml", sounds::parse_settings, "[audio]\nmaster = 0.3\n",
                                              text("audio = 1979-05-27\n"));
       }, "invalid type: date-time `1979-05-27`, expected struct AudioSettings"},
      {"hud", [&] {
         return reload<hud::Tuning>("hud.toml", hud::parse_tuning, "[hud]\nsquash = 0.5\n",
                                    text("hud = [0.8, 1.2]\n"));
       }, array_of("Tuning")},
      {"water look", [&] {
         return reload<engine::WaterLook>("water.toml", parse_look, "[look]\nwave_size = 2.0\n",
                                          text("look = [[0.1, 0.2, 0.3]]\n"));
       }, array_of("WaterLook")},
      {"combat rules", [&] {
         return reload<combat::Catalog>(
             "combat.toml", [](std::string_view t) { return combat::Catalog::parse(t); }, catalog,
             text(rules_array), combat::Catalog{});
       }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = c.run();
    if (c.fault.empty()) {
      // A changed value proves that the array was taken, so its numbers must differ from the
      // built-in rules.
      EXPECT_FALSE(outcome.kept);
      EXPECT_TRUE(outcome.status.starts_with("reloaded ")) << outcome.status;
    } else {
      EXPECT_TRUE(outcome.kept);
      EXPECT_TRUE(outcome.status.starts_with("bad ")) << outcome.status;
      EXPECT_NE(outcome.status.find(c.fault), std::string::npos) << outcome.status;
    }
  }
}

// A named pipe, a link to an endless device or an oversized file in place of
// any configuration file: a bad file with its reason, the values in force
// stay, and the check never waits.
TEST_F(LiveConfigTest, OnlyARegularFileOfAtMost64KiBIsRead) {
  // Nobody opens the writing end, so a plain blocking open for reading would wait forever. The
  // pipe also carries the time of its making, earlier than the stamp of the file it replaces, so
  // the check must notice a time that went backwards.
  const Swap pipe = [](const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  // Reading the target never reaches an end, so a reader that first collects the whole file
  // wouldn't return.
  const Swap zeros = [](const fs::path& path) {
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
  };
  // One long TOML comment: with a limit of 65536 bytes it has 6,553,603. Its syntax is valid, so
  // size is the one ground for refusing it.
  const Swap huge = text("# " + std::string(100 * base::max_config_bytes, 'x') + "\n");
  const struct {
    const char* what;
    Swap swap;
    std::string reason;
  } swaps[] = {
      {"a named pipe", pipe, "not a regular file"},
      {"a link to /dev/zero", zeros, "not a regular file"},
      {"6.4 MB", huge, "larger than 65536 bytes"},
  };
  for (const auto& s : swaps) {
    SCOPED_TRACE(s.what);
    const auto bad = [&](const char* name) { return config_bad_status(name, s.reason); };
    // Both halves matter: the exact reason in the status, and the value from the good text still
    // in force.
    const auto check = [](const Outcome& o, const std::string& status) {
      EXPECT_EQ(o.status, status);
      EXPECT_TRUE(o.kept);
    };
    // Each reader gets a first text that moves at least one value off its default, as `reload`
    // demands.
    check(reload<GraphicsSettings>("graphics.toml", GraphicsSettings::from_toml, "vsync = true\n", s.swap),
          bad("graphics.toml"));
    check(reload<hud::Tuning>("hud.toml", hud::parse_tuning, "[hud]\nsquash = 0.5\n", s.swap), bad("hud.toml"));
    check(reload<sounds::AudioSettings>("audio.toml", sounds::parse_settings, "[audio]\nmuted = true\n", s.swap),
          bad("audio.toml"));
    check(reload<engine::WaterLook>("water.toml", parse_look, "[look]\nwave_size = 2.0\n", s.swap),
          bad("water.toml"));
    check(reload<combat::Catalog>(
              "combat.toml", [](std::string_view t) { return combat::Catalog::parse(t); },
              combat::Catalog::builtin_text(), s.swap, combat::Catalog{}),
          bad("combat.toml"));
    check(reload<movement::MovementSettings>(
              "movement.toml", [](std::string_view t) { return movement::MovementSettings::from_toml(t); },
              "run_speed = 9.0\n", s.swap),
          bad("movement.toml"));
  }
}

// Hot-reloaded: a file that is refused keeps the settings in force and says why.
TEST(AudioSettings, ARefusedFileKeepsTheValuesInForce) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("keelbrand-audio-settings-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "audio.toml";
  std::ofstream(path) << "[audio]\nmaster = 0.5\npitch_jitter = 0.1\n";
  auto config = LiveConfig<sounds::AudioSettings>::open_at(path, "audio.toml", sounds::parse_settings);
  EXPECT_EQ(config.status, "loaded audio.toml");
  EXPECT_EQ(config.value.master, 0.5f);

  for (const char* bad : {"[audio]\nmaster = nan\n", "[audio]\npitch_jitter = 1.0\n", "[audio]\nui = \"x\"\n"}) {
    SCOPED_TRACE(bad);
    std::ofstream(path) << bad;
    // These writes set no stamps of their own and may share one file time, so the test calls
    // `load` and doesn't rely on `check` to notice them.
    config.load("reloaded");
    // `rfind` with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(config.status.rfind("bad audio.toml, kept previous values: line 2", 0), 0u) << config.status;
    EXPECT_EQ(config.value.master, 0.5f);
    // The jitter from the first file must survive as well, also when the fault is in another key.
    EXPECT_EQ(config.value.pitch_jitter, 0.1f);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace client
