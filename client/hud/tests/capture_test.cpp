// The HUD as a player meets it: the real client, headless and offline, with a
// scripted capture; the action bar's panels and the "Attack" label are looked
// for where the layout puts them at 1600 x 900 (scale 1).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/hud/layout.hpp"
#include "engine/tests/png_read.hpp"

namespace {

namespace fs = std::filesystem;

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::array<int, 3> at(float x, float y) const {
    const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

Picture read_png(const fs::path& path) { return png_test::read_png<Picture>(path); }

TEST(HudCapture, TheActionBarShowsOverTheScene) {
  const fs::path folder = fs::temp_directory_path() / ("keelbrand_hud_capture_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string command = "cd '" + folder.string() +
                              "' && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null ASAN_OPTIONS=detect_leaks=0 "
                              "KEELBRAND_OFFLINE=1 KEELBRAND_SHOT=hud.png timeout 600 '" KEELBRAND_CLIENT_BIN
                              "' > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Picture p = read_png(folder / "hud.png");
  fs::remove_all(folder);
  ASSERT_EQ(p.width, 1600u);
  ASSERT_EQ(p.height, 900u);

  const hud::Layout l = hud::layout(1600, 900);
  ASSERT_EQ(l.s, 1.0f);
  // Inside each of the four slots, off the icon: the dark slot fill over the
  // green ground. Just above the bar: the ground itself.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const float x = l.bar_left + 86.0f * static_cast<float>(i) + 8.0f;
    const auto fill = p.at(x, l.bar_top + 60.0f);
    EXPECT_LT(fill[0], 60);
    EXPECT_LT(fill[1], 70);
    const auto ground = p.at(x, l.bar_top - 12.0f);
    EXPECT_GT(ground[1], fill[1] + 40);
    EXPECT_GT(ground[1], ground[0]);
  }
  // The attack button's fill, and its light grey "Attack" label under it:
  // some pixel of the label's line is grey (all channels close and bright),
  // which the green ground never is.
  const auto button = p.at(l.attack_left + 6.0f, l.attack_top + 50.0f);
  EXPECT_LT(button[1], 70);
  int grey = 0;
  const float cx = l.attack_left + 29.0f;
  for (float y = l.attack_top + 72.0f; y <= l.attack_top + 84.0f; y += 1.0f) {
    for (float x = cx - 22.0f; x <= cx + 22.0f; x += 1.0f) {
      const auto c = p.at(x, y);
      if (c[0] > 130 && c[2] > 130 && std::abs(c[0] - c[1]) < 30) ++grey;
    }
  }
  EXPECT_GT(grey, 10);
}

}  // namespace
