#include "client/live_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <unistd.h>

#include "game/movement.hpp"

namespace client {
namespace {

namespace fs = std::filesystem;

class LiveConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("keelbrand_live_config_" + std::to_string(::getpid()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const char* name) const { return folder_ / name; }

  // Writes the file and gives it a modification time of its own, so that two
  // writes within the file system's time resolution still differ.
  void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp_));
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
  EXPECT_FALSE(graphics.modified);
  // Nothing to re-read while it stays missing.
  EXPECT_FALSE(graphics.check());
}

TEST_F(LiveConfigTest, VsyncAloneKeepsTheRates) {
  write(file("graphics.toml"), "vsync = true\n");
  LiveConfig<GraphicsSettings> graphics = graphics_at(file("graphics.toml"));
  EXPECT_EQ(graphics.status, "loaded graphics.toml");
  EXPECT_EQ(graphics.value, (GraphicsSettings{200, 30, true}));
  EXPECT_TRUE(graphics.modified);
  EXPECT_FALSE(graphics.check());
}

TEST_F(LiveConfigTest, GraphicsReaderRefusesWrongValues) {
  struct Case {
    const char* text;
    bool good;
  };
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
  EXPECT_EQ(graphics.value.fps_background, 10u);
  EXPECT_FALSE(graphics.modified);
  EXPECT_FALSE(graphics.check());

  write(path, "fps_background = 20\n");
  EXPECT_TRUE(graphics.check());
  EXPECT_EQ(graphics.value.fps_background, 20u);
  EXPECT_EQ(graphics.status, "reloaded graphics.toml");
}

TEST_F(LiveConfigTest, FileThatIsNotUtf8IsABadFile) {
  const fs::path path = file("graphics.toml");
  write(path, "vsync = true # \xff\n");
  LiveConfig<GraphicsSettings> graphics = graphics_at(path);
  EXPECT_EQ(graphics.status, "bad graphics.toml, kept previous values: not UTF-8 text");
  EXPECT_TRUE(graphics.modified);
  EXPECT_FALSE(graphics.check());
}

TEST_F(LiveConfigTest, ServerValueStaysUntilTheFileChanges) {
  const fs::path path = file("movement.toml");
  write(path, "");
  auto movement = LiveConfig<movement::MovementSettings>::open_at(path, "movement.toml",
                                                                  [](std::string_view text) {
                                                                    return movement::MovementSettings::from_toml(text);
                                                                  });
  EXPECT_EQ(movement.status, "loaded movement.toml");
  movement::MovementSettings server;
  server.step_height = 0.7f;
  movement.replace(server, "movement from the server");
  EXPECT_FALSE(movement.check());
  EXPECT_EQ(movement.value.step_height, 0.7f);
  movement.load("loaded");
  EXPECT_EQ(movement.value.step_height, movement::MovementSettings{}.step_height);
}

}  // namespace
}  // namespace client
