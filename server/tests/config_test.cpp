/*
 * Checks how server.toml is read, what a bad or missing file gives, how the connect key and the
 * public addresses are worked out, and how text is escaped for the log. No server is started: the
 * tests call the functions directly, mostly on strings. The ConfigPath test goes through real
 * files, in a folder that SetUp empties and creates and TearDown removes. Loading and resolving
 * report to a stream passed in, so the tests hand over a string stream and compare its text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/config_path.hpp"

#include "server/log_text.hpp"
#include "server/settings.hpp"

namespace fs = std::filesystem;

namespace {

// A temporary folder for the test's files.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: the test programs of other checkouts, or copies of this
    // one, may run at the same time (the random seed is the same for two
    // started in the same millisecond).
    dir_ = fs::temp_directory_path() / ("keelbrand-server-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder with the same process id and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path dir_;
};

// Each row gives a text, whether it must be read, and the two values expected. Unknown keys and
// tables are skipped, so the `port` inside [other] does not replace the top-level 6000.
TEST(ServerSettings, ReadingRules) {
  const struct {
    const char* text;
    bool ok;
    uint16_t port;
    uint64_t max_players;
  } cases[] = {
      {"", true, 5000, 20},
      {"port = 6000\n", true, 6000, 20},
      {"port = 6000\nunknown = [1, 'x']\n[other]\nport = 1\n", true, 6000, 20},
      {"max_players = 0\n", true, 5000, 0},
      {"port = 70000\n", false, 0, 0},
      {"port = -1\n", false, 0, 0},
      {"max_players = 'many'\n", false, 0, 0},
      {"max_players = -3\n", false, 0, 0},
      {"max_players = 1001\n", false, 0, 0},  // beyond what the transport holds
      {"max_players = 1000\n", true, 5000, 1000},
      {"public_addresses = 'a:1'\n", false, 0, 0},
      {"public_addresses = [1]\n", false, 0, 0},
      {"connect_key = 5\n", false, 0, 0},
      {"port = 1\nport = 2\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = server::ServerSettings::from_toml(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << (s ? std::string() : s.error());
    if (c.ok) {
      EXPECT_EQ(s->port, c.port);
      EXPECT_EQ(s->max_players, c.max_players);
    } else {
      // A refusal must say where the fault is, including the range check on max_players that
      // from_toml makes itself.
      EXPECT_NE(s.error().find("line"), std::string::npos) << s.error();
    }
  }
}

using ConfigPath = TempDir;

// The port in this file is good and comes before the bad line, yet the result must equal the
// defaults: a bad file is never half applied.
TEST_F(ConfigPath, ABadFileGivesEveryDefaultWithOneLine) {
  write(dir_ / "config/server.toml", "port = 6000\nmax_players = 'x'\n");
  std::ostringstream errors;
  const auto s = server::load_server_settings(base::Folders{dir_, std::nullopt}, errors);
  EXPECT_EQ(s, server::ServerSettings{});
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(errors.str().rfind("bad server.toml, using defaults: ", 0), 0u) << errors.str();
  std::ostringstream none;
  EXPECT_EQ(server::load_server_settings_from((dir_ / "config/missing.toml").string(), none),
            server::ServerSettings{});
  EXPECT_EQ(none.str(), "");
}

TEST(ServerSettings, ConnectKey) {
  server::ServerSettings s;
  const auto builtin = s.key();
  ASSERT_TRUE(builtin.has_value());
  // Blank is any run of white space, not only the ASCII kinds.
  for (const char* blank : {"   ", "\t\r\n", "\u00A0", " \u2003\u3000 "}) {
    SCOPED_TRACE(blank);
    s.connect_key = blank;
    EXPECT_EQ(s.key(), builtin);
  }
  const std::string digits(64, 'a');
  // White space around the digits is ignored, and each pair of digits makes one byte, so "aa"
  // gives 0xAA.
  s.connect_key = " " + digits + "\n";
  ASSERT_TRUE(s.key().has_value());
  EXPECT_EQ((*s.key())[0], 0xAA);
  // One digit short, one too many, and the right length with a character that is not hexadecimal.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    s.connect_key = bad;
    EXPECT_EQ(s.key(), tl::unexpected(std::string("connect_key must be 64 hex digits")));
  }
}

TEST(ServerSettings, PublicAddressesResolveIpv4Only) {
  server::ServerSettings s;
  // Only the first entry yields an address. The second cannot resolve, since .invalid is a
  // reserved name; the third is IPv6; the fourth has no port.
  s.public_addresses = {"10.1.2.3:7000", "no-such-host.invalid:7000", "[::1]:7000", "10.1.2.3"};
  std::ostringstream errors;
  const auto list = s.resolve_public(errors);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].to_string(), "10.1.2.3:7000");
  const std::string e = errors.str();
  EXPECT_NE(e.find("can't resolve public address no-such-host.invalid:7000: "), std::string::npos) << e;
  EXPECT_NE(e.find("can't resolve public address 10.1.2.3: "), std::string::npos) << e;
  // The IPv6 entry resolves, so it is left out of the list without an error line.
  EXPECT_EQ(e.find("[::1]"), std::string::npos) << e;
}

// Covers control characters in one and two bytes, a byte that is not valid UTF-8, and a letter
// beyond ASCII that stays as it is. Backslashes are doubled so that typed text can't pass for an
// escape. 70 characters are cut to 64 and an ellipsis.
TEST(LogSafe, EscapesControlsAndCuts) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Ann", "Ann"},
      {"a\nb", "a\\nb"},
      {"a\\nb", "a\\\\nb"},  // a backslash and an n, not a line break
      {"\\", "\\\\"},
      {"a\x1b[31mb", "a\\x1b[31mb"},
      {"x\xc2\x85y", "x\\u{0085}y"},
      {"bad\xff", "bad\\xff"},
      {"é", "é"},
      {std::string(70, 'a'), std::string(64, 'a') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::log_safe(c.in), c.out);
}

}  // namespace
