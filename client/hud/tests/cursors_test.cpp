// The drawn cursors: sizes, hot spots, a few pixels of known places, the
// sheet's layout, the dump in-process and through the real program.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SDL.h>

#include "client/hud/cursors.hpp"
#include "client/hud/window_cursors.hpp"
#include "engine/tests/png_read.hpp"

namespace {

namespace fs = std::filesystem;
using cursors::CursorImage;
using cursors::Look;

using Rgba = std::array<int, 4>;

Rgba pixel(const CursorImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.size + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

Rgba sheet_pixel(const std::vector<std::uint8_t>& sheet, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * cursors::sheet_side + x) * 4;
  return {sheet[i], sheet[i + 1], sheet[i + 2], sheet[i + 3]};
}

CursorImage draw(Look look, std::uint16_t size) {
  std::optional<CursorImage> image = cursors::image(look, size);
  EXPECT_TRUE(image.has_value());
  return image.value_or(CursorImage{});
}

TEST(Cursors, TheArrowIsTheSystemsOwn) {
  EXPECT_FALSE(cursors::image(Look::Arrow, 32).has_value());
  EXPECT_EQ(cursors::look_name(Look::Arrow), "Arrow");
  EXPECT_EQ(cursors::look_name(Look::SwordFar), "SwordFar");
}

TEST(Cursors, SizesAndHotSpots) {
  struct Case {
    Look look;
    std::uint16_t size;
    std::uint16_t hot_x, hot_y;
  };
  // 11 x 16 / 32 = 5.5 rounds away from zero.
  const Case cases[] = {
      {Look::Sword, 32, 2, 2},    {Look::Sword, 64, 4, 4},    {Look::Sword, 16, 1, 1},
      {Look::SwordFar, 32, 2, 2}, {Look::SwordFar, 128, 8, 8}, {Look::Hand, 32, 11, 2},
      {Look::Hand, 64, 22, 4},    {Look::Hand, 16, 6, 1},      {Look::Hand, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(cursors::look_name(c.look)) + " " + std::to_string(c.size));
    const CursorImage image = draw(c.look, c.size);
    EXPECT_EQ(image.size, c.size);
    EXPECT_EQ(image.rgba.size(), std::size_t{c.size} * c.size * 4);
    EXPECT_EQ(image.hotspot_x, c.hot_x);
    EXPECT_EQ(image.hotspot_y, c.hot_y);
  }
  // No pixels at all is still an image, not a crash.
  EXPECT_TRUE(draw(Look::Sword, 0).rgba.empty());
}

TEST(Cursors, PixelsOfKnownPlaces) {
  const CursorImage sword = draw(Look::Sword, 32);
  // Far from every stroke: untouched.
  EXPECT_EQ(pixel(sword, 31, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(sword, 0, 31), (Rgba{0, 0, 0, 0}));
  // Wholly inside the pommel, the last stroke.
  EXPECT_EQ(pixel(sword, 27, 27), (Rgba{0xE2, 0xB2, 0x4A, 255}));
  // Where the guard crosses the blade, the guard (drawn later) shows.
  EXPECT_EQ(pixel(sword, 18, 18), (Rgba{0xE2, 0xB2, 0x4A, 255}));
  // Inside the blade away from the fuller and the guard.
  EXPECT_EQ(pixel(sword, 9, 7), (Rgba{0xEE, 0xF2, 0xF7, 255}));

  const CursorImage hand = draw(Look::Hand, 32);
  EXPECT_EQ(pixel(hand, 15, 21), (Rgba{0xF2, 0xF4, 0xF7, 255}));  // the palm
  EXPECT_EQ(pixel(hand, 0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(Cursors, ADarkRimAboutOnePointFourUnitsWide) {
  // Right of the pommel (centre 27.3, radius 2.6, so its edge at 29.9 units
  // and the rim out to 31.3) on the row through its centre.
  const CursorImage small = draw(Look::Sword, 32);
  const Rgba rim = pixel(small, 30, 27);
  EXPECT_EQ(rim[3], 217);  // 0.85
  EXPECT_EQ(rim[0], 18);   // 0.07
  EXPECT_EQ(rim[1], 20);   // 0.08
  EXPECT_LT(rim[2], 30);

  // At 64 px the rim is 2.8 px wide: pixel 61 lies in it, 63 beyond it.
  const CursorImage large = draw(Look::Sword, 64);
  EXPECT_EQ(pixel(large, 61, 54)[3], 217);
  EXPECT_EQ(pixel(large, 63, 54), (Rgba{0, 0, 0, 0}));
  // Every drawn look is ringed: the first touched pixel of a row is dark.
  for (Look look : {Look::Sword, Look::SwordFar, Look::Hand}) {
    const CursorImage image = draw(look, 64);
    int x = 0;
    while (x < 64 && pixel(image, x, 40)[3] == 0) ++x;
    ASSERT_LT(x, 64);
    EXPECT_LT(pixel(image, x, 40)[0], 60) << cursors::look_name(look);
  }
}

TEST(Cursors, TheFarSwordHasTheSwordsShapeInGreyerColours) {
  for (std::uint16_t size : {16, 32, 48}) {
    const CursorImage near = draw(Look::Sword, size);
    const CursorImage far = draw(Look::SwordFar, size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        ASSERT_EQ(pixel(near, x, y)[3] == 0, pixel(far, x, y)[3] == 0) << x << ", " << y << " at " << size;
      }
    }
  }
  const CursorImage far = draw(Look::SwordFar, 32);
  const Rgba pommel = pixel(far, 27, 27);
  EXPECT_EQ(pommel[0], 0x86);
  EXPECT_EQ(pommel[1], 0x8B);
  EXPECT_EQ(pommel[2], 0x92);
  EXPECT_NEAR(pommel[3], 229.5, 0.5);  // 0.9
}

TEST(Cursors, TheSheetLaysTheLooksOverThreeBackgrounds) {
  const std::vector<std::uint8_t> sheet = cursors::sheet();
  ASSERT_EQ(sheet.size(), std::size_t{576} * 576 * 4);
  for (std::size_t i = 3; i < sheet.size(); i += 4) ASSERT_EQ(sheet[i], 255) << i / 4;

  const Rgba backgrounds[] = {{0xA4, 0xC4, 0xE4, 255}, {0x6A, 0x9A, 0x5C, 255}, {0x20, 0x24, 0x2A, 255}};
  const std::array<int, 2> hot[] = {{2, 2}, {2, 2}, {11, 2}};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      SCOPED_TRACE(std::to_string(row) + ", " + std::to_string(column));
      const int left = column * 192, top = row * 192;
      // A corner of the tile the cursor leaves clear.
      EXPECT_EQ(sheet_pixel(sheet, left + 1, top + 1), backgrounds[row]);
      EXPECT_EQ(sheet_pixel(sheet, left + 191, top + 1), backgrounds[row]);
      // The hot spot's magnified pixel, its centre marked.
      EXPECT_EQ(sheet_pixel(sheet, left + hot[column][0] * 6 + 3, top + hot[column][1] * 6 + 3),
                (Rgba{0xFF, 0x00, 0xFF, 255}));
    }
    // Opaque cursor pixels cover the background whole: six sheet pixels each.
    for (int dy = 0; dy < 6; ++dy) {
      EXPECT_EQ(sheet_pixel(sheet, 27 * 6 + 5, row * 192 + 27 * 6 + dy), (Rgba{0xE2, 0xB2, 0x4A, 255}));
    }
  }
  // The rim at alpha 0.85 over the light blue: 0.15 of the background shows.
  const Rgba rim = sheet_pixel(sheet, 30 * 6 + 2, 27 * 6 + 2);
  EXPECT_EQ(rim[0], 40);  // 164 x 0.15 + 18 x 0.85, rounded
}

// ---------------------------------------------------------------------------
// The dump

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Png {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Png read_png(const fs::path& path) { return png_test::read_png<Png>(path); }

const char* const cursor_files[] = {"sword-32.png",    "sword-64.png", "swordfar-32.png",
                                    "swordfar-64.png", "hand-32.png",  "hand-64.png"};

class CursorDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    root = fs::temp_directory_path() /
           ("keelbrand-cursors-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(getpid()));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Every file as the images drawn here would give it.
  void expect_files(const fs::path& folder) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 7u);
    std::size_t i = 0;
    for (Look look : {Look::Sword, Look::SwordFar, Look::Hand}) {
      for (std::uint16_t size : {32, 64}) {
        SCOPED_TRACE(cursor_files[i]);
        const Png png = read_png(folder / cursor_files[i++]);
        EXPECT_EQ(png.width, size);
        EXPECT_EQ(png.height, size);
        EXPECT_EQ(png.rgba, draw(look, size).rgba);
      }
    }
    const Png sheet = read_png(folder / "sheet.png");
    EXPECT_EQ(sheet.width, 576u);
    EXPECT_EQ(sheet.height, 576u);
    EXPECT_EQ(sheet.rgba, cursors::sheet());
  }

  fs::path root;
};

TEST_F(CursorDump, WritesSevenFilesIntoANewDeepFolder) {
  const fs::path folder = root / "a" / "b";
  const auto line = cursors::dump(folder);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "cursors written to " + folder.string());
  expect_files(folder);
}

TEST_F(CursorDump, FailuresSayWhereAndStopTheDump) {
  fs::create_directories(root);
  std::ofstream(root / "taken") << "x";
  const auto blocked = cursors::dump(root / "taken" / "cursors");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("can't create " + (root / "taken" / "cursors").string() + ": ", 0), 0u)
      << blocked.error();

  // A folder where the second file should go: the first stays, none after.
  fs::create_directories(root / "out" / "sword-64.png");
  const auto stopped = cursors::dump(root / "out");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().rfind("can't write " + (root / "out" / "sword-64.png").string() + ": ", 0), 0u)
      << stopped.error();
  EXPECT_TRUE(fs::exists(root / "out" / "sword-32.png"));
  EXPECT_FALSE(fs::exists(root / "out" / "swordfar-32.png"));
  EXPECT_FALSE(fs::exists(root / "out" / "sheet.png"));
}

struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// The real program in its dump mode, headless.
ProgramRun run_client(const fs::path& cwd, const std::string& vars) {
  const std::string command = "cd '" + cwd.string() + "' && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null " +
                              "ASAN_OPTIONS=detect_leaks=0 " + vars + " timeout 60 '" KEELBRAND_CLIENT_BIN
                              "' > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ProgramRun r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<std::uint8_t> out = read_bytes(cwd / "out.txt");
  const std::vector<std::uint8_t> err = read_bytes(cwd / "err.txt");
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

TEST_F(CursorDump, TheProgramWritesTheFilesTheSameEveryRun) {
  fs::create_directories(root);
  const ProgramRun first = run_client(root, "KEELBRAND_CURSORS=out/cursors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "cursors written to out/cursors\n");
  expect_files(root / "out" / "cursors");
  std::vector<std::vector<std::uint8_t>> bytes;
  for (const char* name : cursor_files) bytes.push_back(read_bytes(root / "out" / "cursors" / name));
  bytes.push_back(read_bytes(root / "out" / "cursors" / "sheet.png"));

  const ProgramRun second = run_client(root, "KEELBRAND_CURSORS=out/cursors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  for (std::size_t i = 0; i < std::size(cursor_files); ++i) {
    EXPECT_EQ(read_bytes(root / "out" / "cursors" / cursor_files[i]), bytes[i]) << cursor_files[i];
  }
  EXPECT_EQ(read_bytes(root / "out" / "cursors" / "sheet.png"), bytes.back());

  // A failure is the fatal error "write cursors" with the reason, and no line.
  std::ofstream(root / "blocked") << "a file, not a folder";
  const ProgramRun failed = run_client(root, "KEELBRAND_CURSORS=blocked/cursors");
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("write cursors: can't create blocked/cursors: "), std::string::npos) << failed.err;

  // A named pipe in a cursor file's place is refused at once, not waited on
  // for a reader that never comes.
  fs::remove(root / "out" / "cursors" / cursor_files[0]);
  ASSERT_EQ(::mkfifo((root / "out" / "cursors" / cursor_files[0]).c_str(), 0600), 0);
  const ProgramRun piped = run_client(root, "KEELBRAND_CURSORS=out/cursors");
  EXPECT_NE(piped.exit_code, 0);
  EXPECT_NE(piped.exit_code, 124) << "waited on the pipe until the time-out";
  EXPECT_EQ(piped.out, "");
  EXPECT_NE(piped.err.find(std::string("write cursors: can't write out/cursors/") + cursor_files[0] +
                           ": not a regular file"),
            std::string::npos)
      << piped.err;
}

// A window library without cursor support refuses each look: one line per
// look, and the system's cursor stays.
TEST(WindowCursors, RefusedLooksAreReportedAndKeepTheSystemCursor) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  {
    client::WindowCursors made;
    made.make(32, errors);
    EXPECT_FALSE(made.has(Look::Sword));
    made.show(Look::Sword);  // falls back to the default, no crash
  }
  std::rewind(errors);
  std::string text;
  for (int c; (c = std::fgetc(errors)) != EOF;) text += static_cast<char>(c);
  std::fclose(errors);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_EQ(text.rfind("cursor Sword: ", 0), 0u) << text;
  EXPECT_NE(text.find("\ncursor SwordFar: "), std::string::npos) << text;
  EXPECT_NE(text.find("\ncursor Hand: "), std::string::npos) << text;
}

}  // namespace
