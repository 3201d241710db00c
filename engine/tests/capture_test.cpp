/*
 * Checks the way from a padded pixel readback to a PNG on disk. The pixel tests build a small
 * buffer in memory and look at the tightly packed RGBA bytes that come out. The PNG tests write a
 * file into a folder of their own, then decode it again and compare size and pixels with what went
 * in.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "engine/capture.hpp"
#include "engine/tests/png_read.hpp"

namespace engine {
namespace {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded read_png(const std::string& path) { return png_test::read_png<Decoded>(path); }

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time apart, and the test name separates
    // tests within one run. A test may therefore assume that it sees only its own files.
    dir_ = std::filesystem::temp_directory_path() /
           ("keelbrand-capture-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST(Capture, RowPitchIsPaddedTo256Bytes) {
  struct Case {
    std::uint32_t width, pitch;
  };
  // Four bytes a pixel, rounded up to a multiple of 256: 1000 pixels take 4000 bytes and become
  // 4096, 65 take 260 and become 512. 1600 pixels take 6400, already 25 times 256, so nothing is
  // added.
  for (const Case c : {Case{1600, 6400}, Case{1000, 4096}, Case{1, 256}, Case{64, 256}, Case{65, 512}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(padded_row(c.width), c.pitch);
  }
  EXPECT_EQ(static_cast<std::size_t>(padded_row(1600)) * 900, 5760000u);
}

// Two rows of three pixels, with padding bytes of 0xEE that must not appear.
std::vector<std::uint8_t> two_rows(std::uint32_t pitch) {
  std::vector<std::uint8_t> b(pitch * 2, 0xEE);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      std::uint8_t* p = &b[y * pitch + x * 4];
      // The row number is in the tens, so 10 can only be the first pixel of the second row. The
      // flip checks rely on this.
      p[0] = static_cast<std::uint8_t>(10 * y + x);  // first channel
      p[1] = 100;
      p[2] = static_cast<std::uint8_t>(200 + x);  // third channel
      p[3] = 7;                                     // alpha is always replaced
    }
  }
  return b;
}

TEST(Capture, StripsPaddingSwapsBgraAndFlipsRows) {
  const std::uint32_t pitch = padded_row(3);
  const auto b = two_rows(pitch);
  const auto rgba = capture_pixels(b, 3, 2, pitch, PixelOrder::Rgba, RowOrder::TopDown);
  // 3 x 2 pixels at 4 bytes each, so byte 12 is where the second row starts.
  ASSERT_EQ(rgba.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 8),
            (std::vector<std::uint8_t>{0, 100, 200, 255, 1, 100, 201, 255}));
  EXPECT_EQ(rgba[12], 10);
  const auto bgra = capture_pixels(b, 3, 2, pitch, PixelOrder::Bgra, RowOrder::TopDown);
  EXPECT_EQ(std::vector<std::uint8_t>(bgra.begin(), bgra.begin() + 4), (std::vector<std::uint8_t>{200, 100, 0, 255}));
  const auto flipped = capture_pixels(b, 3, 2, pitch, PixelOrder::Rgba, RowOrder::BottomUp);
  EXPECT_EQ(flipped[0], 10);
  EXPECT_EQ(flipped[12], 0);
  for (std::uint8_t v : flipped) EXPECT_NE(v, 0xEE);
}

TEST(Capture, ShortReadbackGivesNothing) {
  const std::uint32_t pitch = padded_row(3);
  const auto b = two_rows(pitch);
  // The second row has only 5 of its 12 bytes here. The result is empty rather than a picture with
  // one good row.
  EXPECT_TRUE(capture_pixels(std::span(b).first(pitch + 5), 3, 2, pitch, PixelOrder::Rgba, RowOrder::TopDown).empty());
  // A pitch of 8 is less than the 12 bytes of a row, so rows would overlap.
  EXPECT_TRUE(capture_pixels(b, 3, 2, 8, PixelOrder::Rgba, RowOrder::TopDown).empty());
}

using PngWriter = TempDir;

TEST_F(PngWriter, WritesWhatLibpngReadsBack) {
  std::vector<std::uint8_t> rgba(5 * 3 * 4);
  // The cast wraps past 255, so alpha varies too and must survive the round trip unchanged.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_png(path("a.png"), 5, 3, rgba));
  const Decoded d = read_png(path("a.png"));
  EXPECT_EQ(d.width, 5u);
  EXPECT_EQ(d.height, 3u);
  EXPECT_EQ(d.rgba, rgba);
}

TEST_F(PngWriter, TruncatesAnExistingFile) {
  std::vector<std::uint8_t> big(64 * 64 * 4, 0x5A);
  ASSERT_TRUE(write_png(path("a.png"), 64, 64, big));
  const std::vector<std::uint8_t> small{1, 2, 3, 4};
  ASSERT_TRUE(write_png(path("a.png"), 1, 1, small));
  const Decoded d = read_png(path("a.png"));
  EXPECT_EQ(d.rgba, small);
}

TEST_F(PngWriter, MissingFolderGivesTheSystemText) {
  // Four bytes are right for one pixel, so only opening the file can fail.
  const auto r = write_png(path("no/such/folder.png"), 1, 1, std::vector<std::uint8_t>(4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(PngWriter, WrongDataSizeIsAnEncoderError) {
  const auto r = write_png(path("a.png"), 2, 2, std::vector<std::uint8_t>(15));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not match"), std::string::npos) << r.error();
  // No data is the matching amount for a width of zero, so the size comparison alone would not
  // catch this case.
  const auto zero = write_png(path("b.png"), 0, 4, {});
  ASSERT_FALSE(zero);
  EXPECT_FALSE(zero.error().empty());
  // The encoder stopped after the header: no cut-off image is left.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
}  // namespace engine
