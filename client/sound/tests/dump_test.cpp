/*
 * Checks the sound dump at three depths: the bytes of one encoded WAV, a direct call to
 * sounds::dump, and the built client run as a child process. The fixture gives a test its own
 * folder under the temp directory, and the files found there are compared with a fresh encoding of
 * sounds::all_sounds(). That list's order matters, because dump writes in it and the tests keep
 * bytes by its index. The child runs take their input from environment variables and are judged by
 * exit code, captured output and files left behind.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/sound/builtin.hpp"
#include "client/sound/player.hpp"

namespace {

// A file that can't be opened gives an empty vector, so a missing file shows up as a wrong size or
// content in the caller's check.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Little-endian: 44 AC 00 00 in hex reads as 0xAC44, which is 44100. Each byte is widened before
// its shift. The index is unchecked, so callers assert the size first.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
std::string tag_at(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

TEST(WavBytes, HeaderFieldsAndSampleConversion) {
  const std::vector<float> samples = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, -3.0f, -0.5f, 0.00001f, NAN};
  const std::vector<uint8_t> b = sounds::wav_bytes(samples);
  // This must stop the test on failure, as the reads below index into b without a bounds check.
  ASSERT_EQ(b.size(), 44u + 2 * samples.size());
  EXPECT_EQ(tag_at(b, 0), "RIFF");
  // The RIFF length leaves out the tag and the length field themselves: 44 - 8 = 36 header bytes
  // plus the samples.
  EXPECT_EQ(u32_at(b, 4), 36u + 2 * samples.size());
  EXPECT_EQ(tag_at(b, 8), "WAVE");
  EXPECT_EQ(tag_at(b, 12), "fmt ");
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(u16_at(b, 20), 1u);
  EXPECT_EQ(u16_at(b, 22), 1u);
  EXPECT_EQ(u32_at(b, 24), 44100u);
  EXPECT_EQ(u32_at(b, 28), 88200u);
  EXPECT_EQ(u16_at(b, 32), 2u);
  EXPECT_EQ(u16_at(b, 34), 16u);
  EXPECT_EQ(tag_at(b, 36), "data");
  EXPECT_EQ(u32_at(b, 40), 2u * samples.size());
  // Samples are clamped to ±1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
  // 16383, and -0.5 gives -16383, where rounding down would give -16384. NaN becomes 0.
  const int16_t expected[] = {0, 16383, 32767, -32767, 32767, -32767, -16383, 0, 0};
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(static_cast<int16_t>(u16_at(b, 44 + 2 * i)), expected[i]) << i;
  }
}

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    root = std::filesystem::temp_directory_path() /
           ("keelbrand-dump-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left. The folder is not created
    // here: the deep-folder test needs it absent, and the others make it themselves.
    std::filesystem::remove_all(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(Dump, WritesSixteenFilesIntoANewDeepFolderTheSameEveryTime) {
  const std::filesystem::path folder = root / "a" / "b" / "c";
  const auto line = sounds::dump(folder);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "sounds written to " + folder.string());

  const std::vector<sounds::NamedSound> list = sounds::all_sounds();
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  // Counting the directory catches stray files, which the loop over known names below would miss.
  EXPECT_EQ(files, 16u);
  std::vector<std::vector<uint8_t>> first;
  for (const sounds::NamedSound& sound : list) {
    SCOPED_TRACE(sound.name);
    const std::vector<uint8_t> bytes = read_bytes(folder / (std::string(sound.name) + ".wav"));
    ASSERT_EQ(bytes.size(), 44 + 2 * sound.samples.size());
    EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * sound.samples.size());
    EXPECT_EQ(u32_at(bytes, 40), 2 * sound.samples.size());
    EXPECT_EQ(bytes, sounds::wav_bytes(sound.samples));
    first.push_back(bytes);
  }
  const std::vector<uint8_t> queued = read_bytes(folder / "queued.wav");
  // 1323 samples: 44 + 2 * 1323 = 2690 bytes in the file, 2690 - 8 = 2682 in the RIFF length and
  // 2646 in the data length.
  EXPECT_EQ(queued.size(), 2690u);
  EXPECT_EQ(u32_at(queued, 4), 2682u);
  EXPECT_EQ(u32_at(queued, 40), 2646u);
  EXPECT_EQ(read_bytes(folder / "swing.wav"), read_bytes(folder / "strike.wav"));

  // Again over the same files: byte for byte equal.
  ASSERT_TRUE(sounds::dump(folder));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(read_bytes(folder / (std::string(list[i].name) + ".wav")), first[i]) << list[i].name;
  }
}

TEST_F(Dump, FailuresSayWhere) {
  // A file standing where the folder should be.
  std::filesystem::create_directories(root);
  // The temporary stream closes at the end of the statement, so the file is on disk before dump
  // runs.
  std::ofstream(root / "taken") << "x";
  const auto blocked = sounds::dump(root / "taken" / "sounds");
  ASSERT_FALSE(blocked);
  // rfind with position 0 tests for a prefix. The system's own reason follows it and is left
  // unchecked.
  EXPECT_EQ(blocked.error().rfind("can't create " + (root / "taken" / "sounds").string() + ": ", 0), 0u)
      << blocked.error();

  // A folder standing where a file should be: the files before it stay.
  std::filesystem::create_directories(root / "out" / "kill.wav");
  const auto stopped = sounds::dump(root / "out");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().rfind("can't write " + (root / "out" / "kill.wav").string() + ": ", 0), 0u)
      << stopped.error();
  // death comes before kill in the list and ping_warning after it, so this pair shows that dump
  // stops at the first failure and removes nothing.
  EXPECT_TRUE(std::filesystem::exists(root / "out" / "death.wav"));
  EXPECT_FALSE(std::filesystem::exists(root / "out" / "ping_warning.wav"));
}

// The real program in its dump mode: no window (no video driver is even
// offered), no audio device, the files and the line, exit code 0.
struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the client inside cwd, so relative folders in vars resolve there and both output files land
// there. vars is pasted unquoted for the shell to split into assignments; cwd sits in single
// quotes and must not contain one.
ProgramRun run_client(const std::filesystem::path& cwd, const std::string& vars) {
  const std::string command = "cd '" + cwd.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=none " +
                              "ALSOFT_DRIVERS=no-such-driver ASAN_OPTIONS=detect_leaks=0 " + vars +
                              " timeout 60 '" KEELBRAND_CLIENT_BIN "' > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ProgramRun r;
  // system() returns a wait status, not an exit code. An end other than a normal exit is reported
  // as -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> out = read_bytes(cwd / "out.txt");
  const std::vector<uint8_t> err = read_bytes(cwd / "err.txt");
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

TEST_F(Dump, TheProgramWritesTheFilesAndEnds) {
  std::filesystem::create_directories(root);
  const ProgramRun first = run_client(root, "KEELBRAND_SOUNDS=out/sounds KEELBRAND_CURSORS=cursors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "sounds written to out/sounds\n");
  EXPECT_FALSE(std::filesystem::exists(root / "cursors"));  // only the sound dump runs

  std::vector<std::vector<uint8_t>> bytes;
  for (const sounds::NamedSound& sound : sounds::all_sounds()) {
    bytes.push_back(read_bytes(root / "out" / "sounds" / (std::string(sound.name) + ".wav")));
    EXPECT_EQ(bytes.back(), sounds::wav_bytes(sound.samples)) << sound.name;
  }
  // Index 2 is queued in the list's order.
  EXPECT_EQ(bytes[2].size(), 2690u);

  // A sound file in the sound folder plays no part in the dump.
  std::filesystem::create_directories(root / "assets" / "sounds");
  // If the dump loaded replacement files, press.wav would now come out with grit's bytes and
  // differ from the first run.
  std::filesystem::copy_file(root / "out" / "sounds" / "grit.wav", root / "assets" / "sounds" / "press.wav");
  const ProgramRun second = run_client(root, "KEELBRAND_SOUNDS=out/sounds");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  size_t i = 0;
  for (const sounds::NamedSound& sound : sounds::all_sounds()) {
    EXPECT_EQ(read_bytes(root / "out" / "sounds" / (std::string(sound.name) + ".wav")), bytes[i++]) << sound.name;
  }

  // A failure is the fatal error "write sounds" with the reason.
  std::ofstream(root / "blocked") << "a file, not a folder";
  const ProgramRun failed = run_client(root, "KEELBRAND_SOUNDS=blocked/sounds");
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("write sounds: can't create blocked/sounds: "), std::string::npos) << failed.err;

  // A named pipe in a sound file's place is refused at once, not waited on
  // for a reader that never comes.
  const std::string first_file = std::string(sounds::all_sounds().front().name) + ".wav";
  // mkfifo fails on an existing path, so the file from the earlier runs has to go first.
  std::filesystem::remove(root / "out" / "sounds" / first_file);
  ASSERT_EQ(::mkfifo((root / "out" / "sounds" / first_file).c_str(), 0600), 0);
  const ProgramRun piped = run_client(root, "KEELBRAND_SOUNDS=out/sounds");
  EXPECT_NE(piped.exit_code, 0);
  // 124 is what the timeout command returns when it had to stop the program.
  EXPECT_NE(piped.exit_code, 124) << "waited on the pipe until the time-out";
  EXPECT_EQ(piped.out, "");
  EXPECT_NE(piped.err.find("write sounds: can't write out/sounds/" + first_file + ": not a regular file"), std::string::npos)
      << piped.err;
}

}  // namespace
