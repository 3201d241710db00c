// The real client program, headless: offline, with a scripted capture into a
// temporary folder, on Mesa's software rasteriser and without sound.

#include <gtest/gtest.h>

#include "engine/tests/png_read.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClientProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    folder_ = fs::temp_directory_path() /
              ("keelbrand_client_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the client in the temporary folder (so it finds the shipped
  // configuration beside nothing: every file takes its defaults) with
  // `vars` added to the headless environment. The limit only guards against
  // a hang: a frame looking up through the water costs Mesa's software
  // renderer about 0.4 s of processor time, 90 of them over 30 s, and a
  // machine with every core busy stretches that several times.
  Outcome run(const std::string& vars) {
    const std::string command = "cd '" + folder_.string() +
                                "' && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null ASAN_OPTIONS=detect_leaks=0 " +
                                vars + " timeout 600 '" KEELBRAND_CLIENT_BIN "' > out.txt 2> err.txt";
    Outcome r;
    const int status = std::system(command.c_str());
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(folder_ / "out.txt");
    r.err = slurp(folder_ / "err.txt");
    return r;
  }

  // Runs `script` with the writes under `disk` stopped part-way once they
  // pass about `kib` KiB; the command's exit status, or none when this
  // machine can't stop them that way.
  using Stop = std::optional<int> (*)(const fs::path& disk, unsigned kib, const std::string& script);
  void expect_no_cut_off_file(Stop stop, const char* reason);

  fs::path folder_;
};

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::array<int, 3> at(unsigned x, unsigned y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

Picture read_png(const fs::path& path) { return png_test::read_png<Picture>(path); }

// sRGB byte of a linear value.
int srgb_byte(float linear) {
  const float c = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const char* what) {
  SCOPED_TRACE(what);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

const std::regex statistics_line(
    "frames: avg [0-9]+\\.[0-9]{2} ms \xc2\xb7 p95 [0-9]+\\.[0-9]{2} \xc2\xb7 worst [0-9]+\\.[0-9]{2} \xc2\xb7 "
    "work worst [0-9]+\\.[0-9]{2} \xc2\xb7 90 frames\n");

TEST_F(ClientProgram, CapturesTheLevelOffline) {
  const Outcome r = run("KEELBRAND_SHOT=f.png");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The capture is the 90th frame, after 90 updates.
  EXPECT_TRUE(std::regex_match(r.out, statistics_line)) << r.out;

  const Picture p = read_png(folder_ / "f.png");
  ASSERT_EQ(p.width, 1600u);
  ASSERT_EQ(p.height, 900u);
  // Above the horizon: the sky's clear colour, (0.62, 0.74, 0.86) in sRGB.
  expect_near(p.at(800, 10), {158, 189, 219}, 3, "sky");
  // The ground's top face near the camera, lit by the sun from above:
  // colour (0.36, 0.52, 0.30) x (0.18 + 0.30 + 0.95 n.sun), a little haze.
  const float light = 0.18f + 0.30f + 0.95f * 0.8f / std::sqrt(0.4f * 0.4f + 0.8f * 0.8f + 0.3f * 0.3f);
  expect_near(p.at(400, 850),
              {srgb_byte(std::pow(0.36f, 2.2f) * light), srgb_byte(std::pow(0.52f, 2.2f) * light),
               srgb_byte(std::pow(0.30f, 2.2f) * light)},
              8, "lit ground");
}

// A capture the variables asked for that could not be written ends the
// program with status 1, so a script can tell it from a good one; a named
// pipe in the file's place is refused, not waited on for a reader.
TEST_F(ClientProgram, ACaptureThatCannotBeWrittenEndsWithStatusOne) {
  fs::create_directories(folder_ / "a-folder.png");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
  const struct {
    const char* shot;
    const char* reason;
  } cases[] = {
      {"no-such-folder/f.png", "capture failed: No such file or directory\n"},
      {"a-folder.png", "capture failed: Is a directory\n"},
      {"pipe.png", "capture failed: not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    const Outcome r = run(std::string("KEELBRAND_SHOT=") + c.shot);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, statistics_line)) << r.out;
  }
  EXPECT_EQ(fs::status(folder_ / "pipe.png").type(), fs::file_type::fifo);
}

// A file system of `kib` KiB mounted on `folder` for the length of `script`
// (a shell command), in a mount namespace of the command's own: nothing
// outside sees the mount, and it goes when the command ends. Needs a user
// namespace, or root; the exit status of the command, or none when no file
// system could be mounted here.
std::optional<int> with_small_disk(const fs::path& folder, unsigned kib, const std::string& script) {
  const std::string mount = "mount -t tmpfs -o size=" + std::to_string(kib) + "k keelbrand '" + folder.string() + "'";
  for (const char* flags : {"-rm", "-m"}) {
    if (std::system(("unshare " + std::string(flags) + " " + mount + " 2>/dev/null").c_str()) != 0) continue;
    const std::string command = "unshare " + std::string(flags) + " sh -c \"" + mount + " && " + script + "\"";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return std::nullopt;
}

// `script` with every file it writes limited to `kib` KiB: a write past that
// fails ("File too large") instead of ending the writer. Needs nothing
// special; the exit status of the command.
std::optional<int> with_file_size_limit(const fs::path&, unsigned kib, const std::string& script) {
  const std::string command = "sh -c \"trap '' XFSZ; prlimit --pid \\$\\$ --fsize=" + std::to_string(kib * 1024) +
                              " && " + script + "\"";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The capture and the dumps, each run once with writes into folder_/disk
// stopped part-way by `stop`: they name the system's `reason` and end with a
// failure status; no cut-off file stands under the name asked for, nor a file
// of their own beside it. Files a dump finished before stay whole.
void ClientProgram::expect_no_cut_off_file(Stop stop, const char* reason) {
  // The dumps' whole files, to hold what the stopped ones leave against.
  ASSERT_EQ(run("KEELBRAND_SOUNDS=whole/sounds").exit_code, 0);
  ASSERT_EQ(run("KEELBRAND_CURSORS=whole/cursors").exit_code, 0);
  const struct {
    const char* variable;
    const char* asked;  // under folder_/disk
    unsigned kib;       // the capture takes more; a dump's files before the first larger one fit
    int status;
    const char* says;
  } cases[] = {
      {"KEELBRAND_SHOT", "f.png", 256, 1, "capture failed: "},
      {"KEELBRAND_SOUNDS", "sounds", 64, 101, "write sounds: can't write "},
      {"KEELBRAND_CURSORS", "cursors", 8, 101, "write cursors: can't write "},
  };
  const fs::path disk = folder_ / "disk";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    fs::remove_all(disk);
    fs::create_directories(disk);
    // What the disk holds afterwards is listed by the same command, while a
    // mount stands: name and size, one file a line.
    const std::string script =
        "cd '" + folder_.string() + "' && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null ASAN_OPTIONS=detect_leaks=0 " +
        c.variable + "=disk/" + c.asked + " timeout 120 '" KEELBRAND_CLIENT_BIN "' > out.txt 2> err.txt; echo \\$? > status.txt; "
        "cd disk && find . -type f -printf '%P %s\\n' > ../left.txt";
    const std::optional<int> ran = stop(disk, c.kib, script);
    if (!ran) GTEST_SKIP() << "no small file system can be mounted here";
    ASSERT_EQ(*ran, 0);
    const std::string err = slurp(folder_ / "err.txt");
    EXPECT_EQ(std::stoi(slurp(folder_ / "status.txt")), c.status) << err;
    EXPECT_NE(err.find(std::string(c.says)), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(reason) + "\n"), std::string::npos) << err;

    std::istringstream left(slurp(folder_ / "left.txt"));
    std::string name;
    uintmax_t size = 0;
    size_t files = 0;
    while (left >> name >> size) {
      SCOPED_TRACE(name);
      ++files;
      // A file of the writer's own left beside would have no whole twin.
      const fs::path whole = folder_ / "whole" / name;
      if (!fs::exists(whole)) {
        ADD_FAILURE() << "left on the disk";
        continue;
      }
      EXPECT_EQ(size, fs::file_size(whole));
      // The file the message names is not among them.
      EXPECT_EQ(err.find("disk/" + name + ":"), std::string::npos) << err;
    }
    // The shot leaves nothing; each dump finished some files before it was
    // stopped, and not all.
    if (std::string_view(c.variable) == "KEELBRAND_SHOT") {
      EXPECT_EQ(files, 0u);
    } else {
      EXPECT_GT(files, 0u);
      EXPECT_LT(files, std::string_view(c.variable) == "KEELBRAND_SOUNDS" ? 16u : 7u);
    }
  }
}

TEST_F(ClientProgram, AFullDiskLeavesNoCutOffFile) {
  expect_no_cut_off_file(with_small_disk, "No space left on device");
}

// The same fault where no file system can be mounted: the largest file the
// process may write stops it instead.
TEST_F(ClientProgram, AFileSizeLimitLeavesNoCutOffFile) {
  expect_no_cut_off_file(with_file_size_limit, "File too large");
}

TEST_F(ClientProgram, UnderWaterWhenTheEyeIsBelowTheSurface) {
  // Floating in the pool, the camera pitched up from below the surface.
  const Outcome r = run("KEELBRAND_SHOT=u.png KEELBRAND_SPAWN=38,3.6,25 KEELBRAND_PITCH=-20");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, statistics_line)) << r.out;
  const Picture p = read_png(folder_ / "u.png");
  ASSERT_EQ(p.width, 1600u);
  // The surface seen from below, right of the debug window (shown at start):
  // overhead the sky through Snell's window, blue through the water, and
  // further out the surface mirroring the water's dark blue-green. Where the
  // window lies moves with the waves, so the brightest and the darkest pixel
  // of the band are taken; the band lies between the score panel and the
  // minimap, clear of the HUD.
  std::array<int, 3> window{0, 0, 0}, mirror{255, 255, 255};
  for (unsigned y = 10; y < 200; y += 2) {
    for (unsigned x = 1090; x < 1390; x += 2) {
      const std::array<int, 3> c = p.at(x, y);
      if (c[2] > window[2]) window = c;
      if (c[2] < mirror[2]) mirror = c;
    }
  }
  EXPECT_GT(window[2], 150);
  EXPECT_GT(window[2], window[0] + 60);
  EXPECT_LT(mirror[0], 40);
  EXPECT_GT(mirror[1], mirror[0] + 20);
  EXPECT_GT(mirror[2], mirror[0] + 30);
}

}  // namespace
