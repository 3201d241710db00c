// The fight as a player meets it: the real client program headless, driven by
// its scripted variables, alone offline and against the real server on
// loopback, with the trace lines of KEELBRAND_LOG checked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/tests/client_run.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines matching `pattern`, whole.
std::vector<std::string> matching(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::string> out;
  for (const std::string& line : lines_of(text)) {
    if (std::regex_match(line, re)) out.push_back(line);
  }
  return out;
}

const std::string headless = "SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null ASAN_OPTIONS=detect_leaks=0";
const std::string time_re = "[0-9]+\\.[0-9]{2} s: ";
const std::string point_re = "\\[-?[0-9]+\\.[0-9]{2}, -?[0-9]+\\.[0-9]{2}, -?[0-9]+\\.[0-9]{2}\\]";

class FightProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    folder_ = fs::temp_directory_path() /
              ("keelbrand_fight_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  int sh(const std::string& script) {
    const std::string command = "cd '" + folder_.string() + "' && " + script;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path folder_;
};

TEST_F(FightProgram, OfflinePressesAndTheirTraceLines) {
  const int rc = sh("env " + headless +
                    " KEELBRAND_OFFLINE=1 KEELBRAND_SHOT=f.png KEELBRAND_SHOT_AFTER=7 KEELBRAND_LOG=1"
                    " KEELBRAND_HOVER=1 KEELBRAND_PRESS='1:1,1:1,3:space,5:4,5:8,5:9,0:2,6: 1'"
                    " timeout 600 '" KEELBRAND_CLIENT_BIN "' > out.txt 2> err.txt");
  const std::string out = slurp(folder_ / "out.txt");
  ASSERT_EQ(rc, 0) << slurp(folder_ / "err.txt");
  // Two presses of the first slot in one frame; then grit at full health
  // with slot 8, which the class does not have (dropped when the presses are
  // tried); slot 9 does not exist, "0:2" never fires and "2: 1" does not
  // read. Offline nothing is targeted.
  // Each frame's pending presses make one line; a frame slow enough to span
  // both times would carry all four.
  const std::vector<std::string> presses = matching(out, time_re + "press .*");
  ASSERT_FALSE(presses.empty()) << out;
  std::string slots;
  for (const std::string& line : presses) {
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_match(line, found, std::regex(time_re + "press \\[([0-9, ]+)\\] · me " + point_re +
                                               " yaw 0° · target None · None"));
      return found;
    }();
    ASSERT_FALSE(m.empty()) << line;
    slots += (slots.empty() ? "" : ", ") + m[1].str();
  }
  EXPECT_EQ(slots, "0, 0, 3, 7") << out;
  // Nothing is hovered offline, so the cursor keeps its look: no cursor line.
  EXPECT_TRUE(matching(out, time_re + "cursor .*").empty()) << out;
}

}  // namespace

namespace {

// The window's events as a player gives them, pushed into the program's event
// queue by KEELBRAND_INPUT: a key, a right drag that turns the player, and a
// click on the third slot, each seen in the trace of the press that follows.
// Items of different times come in different frames however slow the frames
// are, so the key press is traced before the drag turns the player; the run
// ends on the last key's press line, not after a time.
TEST_F(FightProgram, WindowEventsReachTheGame) {
  // The window is 1600 x 900: the third slot's centre is at (843, 812). The
  // cursor moves at 2.1 s and 2.3 s give the turn frames to reach the player
  // before the next press (each frame lasts at least 5 ms at 200 per second).
  const int rc = client_test::run_until(
      folder_,
      "KEELBRAND_OFFLINE=1 KEELBRAND_LOG=1"
      " KEELBRAND_INPUT='1:down 2|1.1:up 2|1.5:mouse 400 300|1.6:press right|1.7:move 60 0|"
      "1.8:move 40 0|1.9:release right|2.1:mouse 500 300|2.3:mouse 400 300|2.5:down 1|2.6:up 1|"
      "2.7:nothing at all|2.8:down NoSuchKey|3:mouse 843 812|3.1:press left|3.2:release left|"
      "3.5:down 4|3.6:up 4'",
      [](const std::string& out) { return out.find("press [3]") != std::string::npos; });
  const std::string out = slurp(folder_ / "out.txt");
  ASSERT_EQ(rc, 0) << slurp(folder_ / "err.txt");
  const std::vector<std::string> presses = matching(out, time_re + "press .*");
  ASSERT_EQ(presses.size(), 4u) << out;
  const std::string rest = " · me " + point_re + " yaw (-?[0-9]+)° · target None · None";
  const std::regex press_re(time_re + "press \\[([0-9])\\]" + rest);
  // Slot index and facing: 100 px of a right drag at 0.0035 rad a pixel are -20°.
  const char* expected[4][2] = {{"1", "0"}, {"0", "-20"}, {"2", "-20"}, {"3", "-20"}};
  for (size_t i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(presses[i], m, press_re)) << presses[i];
    EXPECT_EQ(m[1].str(), expected[i][0]) << presses[i];
    EXPECT_EQ(m[2].str(), expected[i][1]) << presses[i];
  }
}

}  // namespace
