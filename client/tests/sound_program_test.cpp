// The real client program heard through OpenAL's wave writer: offline, two
// scripted presses that are refused (no target, full health) must sound, and
// "audio.toml" with `muted` must silence them.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class SoundProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    folder_ = fs::temp_directory_path() /
              ("keelbrand-heard-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "config");
    std::ofstream(folder_ / "alsoft.conf") << "[wave]\nfile = " << (folder_ / "mix.wav").string() << "\n";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the client offline until its capture at 3 s, with refused presses
  // at 0.5 s and 2 s (far apart, so that a mixer running late under a loaded
  // machine still plays them apart); gives the mix's peaks per 50 ms.
  std::vector<float> heard() {
    const std::string command =
        "cd '" + folder_.string() + "' && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=wave ALSOFT_CONF='" +
        (folder_ / "alsoft.conf").string() +
        "' ASAN_OPTIONS=detect_leaks=0 KEELBRAND_OFFLINE=1 KEELBRAND_LOG=1 KEELBRAND_SHOT=f.png KEELBRAND_SHOT_AFTER=3.0 "
        "KEELBRAND_PRESS='0.5:1,2:4' timeout 600 '" KEELBRAND_CLIENT_BIN "' > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SF_INFO info{};
    SNDFILE* f = sf_open((folder_ / "mix.wav").c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return {};
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    const size_t window = static_cast<size_t>(info.samplerate / 20) * static_cast<size_t>(info.channels);
    std::vector<float> peaks;
    for (size_t at = 0; at < frames.size(); at += window) {
      float peak = 0.0f;
      for (size_t i = at; i < std::min(at + window, frames.size()); ++i) peak = std::max(peak, std::abs(frames[i]));
      peaks.push_back(peak);
    }
    return peaks;
  }

  // The times of the frames that tried presses, from the last run's trace.
  std::vector<double> press_frames() const {
    std::ifstream in(folder_ / "out.txt");
    const std::regex re("([0-9]+\\.[0-9]{2}) s: press .*");
    std::vector<double> out;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_match(line, m, re)) out.push_back(std::stod(m[1].str()));
    }
    return out;
  }

  fs::path folder_;
};

TEST_F(SoundProgram, RefusedPressesAreHeard) {
  // A frame stalled over both press times (a loaded machine, the first
  // frames' shaders) tries them together, and they sound as one: such a run
  // shows nothing and is made again.
  std::vector<float> peaks;
  std::vector<double> frames;
  for (int run = 0; run < 3; ++run) {
    peaks = heard();
    frames = press_frames();
    if (frames.size() == 2 && frames[1] - frames[0] >= 1.0) break;
  }
  ASSERT_EQ(frames.size(), 2u) << "the presses shared a frame in every run";
  ASSERT_GT(peaks.size(), 60u);  // at least the three seconds up to the capture
  // Two separate refusal sounds and nothing else.
  EXPECT_LT(peaks[0], 0.001f);
  size_t bursts = 0;
  bool in_burst = false;
  for (float p : peaks) {
    if (p > 0.02f && !in_burst) ++bursts;
    in_burst = p > 0.001f;
  }
  EXPECT_EQ(bursts, 2u);
  EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 0.05f);
}

TEST_F(SoundProgram, MutedInTheSettingsIsSilent) {
  std::ofstream(folder_ / "config" / "audio.toml") << "[audio]\nmuted = true\n";
  const std::vector<float> peaks = heard();
  ASSERT_GT(peaks.size(), 60u);
  EXPECT_LT(*std::max_element(peaks.begin(), peaks.end()), 0.001f);
}

}  // namespace
