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
                    " timeout 120 '" KEELBRAND_CLIENT_BIN "' > out.txt 2> err.txt");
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
