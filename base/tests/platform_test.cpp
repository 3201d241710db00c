/*
 * Checks the platform layer against the running process, and the UTF-8 helpers against a table of
 * byte strings. The process cases compare with facts from outside the layer, such as getpid and a
 * path that does not exist. In the UTF-8 table one row drives length, decoding, validation and
 * encoding, so the four have to agree with each other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/platform.hpp"
#include "base/types.hpp"
#include "base/utf8.hpp"

namespace {

TEST(Platform, KnowsItsOwnExecutableAndProcess) {
  const auto exe = base::platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  // Tied to the build: renaming the test executable breaks this line.
  EXPECT_EQ(exe->filename(), "base_tests");
  EXPECT_EQ(base::platform::process_id(), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(base::platform::modified(*exe).has_value(), true);
  EXPECT_EQ(base::platform::modified(exe->string() + ".absent"), std::nullopt);
}

TEST(Platform, BacktraceHasOneLinePerFrame) {
  const std::string trace = base::platform::backtrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  // At least this test, the test framework and main.
  EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 3);
}

TEST(Platform, MonotonicClockAndSleep) {
  const uint64_t before = base::platform::monotonic_ns();
  base::platform::sleep_ns(1'000'000);
  // Just a lower bound of 1 ms, since the scheduler may wake the thread much later.
  EXPECT_GE(base::platform::monotonic_ns() - before, 1'000'000u);
}

TEST(UnixNow, IsSinceNineteenSeventy) {
  const auto now = base::unix_now();
  // 2020-01-01 as a floor: any working clock is past it.
  EXPECT_GT(now, std::chrono::seconds(1577836800));
  EXPECT_LE(now, base::unix_now());
}

TEST(Utf8, CharactersAndLengths) {
  const struct {
    std::string bytes;
    char32_t character;
    size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x82\xac", U'\u20ac', 3},
      {"\xf0\x9f\x99\x82", U'\U0001F642', 4},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"\xc0\x80", 0, 0},              // overlong
      {"\xe0\x80\x80", 0, 0},          // overlong
      {"\xed\xa0\x80", 0, 0},          // surrogate
      {"\xf4\x90\x80\x80", 0, 0},      // beyond U+10FFFF
      {"\xe2\x82", 0, 0},              // cut short
      {"\x80", 0, 0},                  // a continuation byte alone
      {"\xc3(", 0, 0},                 // a lead byte without its follower
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(base::utf8_length_at(c.bytes, 0), c.length);
    EXPECT_EQ(base::utf8_at(c.bytes, 0), std::make_pair(c.character, c.length));
    // A row holds at most one character, so the string is valid exactly when that character covers
    // all its bytes: "\xe2\x82" has length 0 against size 2.
    EXPECT_EQ(base::valid_utf8(c.bytes), c.length == c.bytes.size());
    // Refused rows carry 0 as a placeholder, which would encode as a character of its own.
    if (c.length != 0) {
      std::string back;
      base::append_utf8(back, c.character);
      EXPECT_EQ(back, c.bytes);
    }
  }
}

}  // namespace
