// The join form's file, its place, and the address and key it joins with.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "base/tests/promptly.hpp"
#include "base/watched.hpp"
#include "client/online/join_form.hpp"
#include "client/online/join_window.hpp"
#include "net/protocol.hpp"

namespace {

namespace fs = std::filesystem;
using online::JoinForm;

// A parse error or a wrong type resets the whole form, including keys that were read correctly: a
// good name beside `server = ["x"]` still gives an empty name. A missing key only takes its own
// default, and an unknown one such as `other` is ignored.
TEST(JoinForm, ReadsNameServerAndKeyAndFallsBackWhole) {
  const struct {
    const char* text;
    std::string name;
    std::string server;
  } cases[] = {
      {"name = \"Ann\"\nserver = \"example.org:5001\"\n", "Ann", "example.org:5001"},
      {"name = \"Ann\"\n", "Ann", "127.0.0.1"},
      {"server = \"10.0.0.2\"\nother = 5\n", "", "10.0.0.2"},
      {"", "", "127.0.0.1"},
      {"name = \"Ann\"\nname = \"Bob\"\n", "", "127.0.0.1"},  // a key twice
      {"name = 5\nserver = \"x\"\n", "", "127.0.0.1"},       // a value of the wrong type
      {"name = \"Ann\"\nserver = [\"x\"]\n", "", "127.0.0.1"},
      {"name = \"Ann", "", "127.0.0.1"},                     // not TOML
      {"[name]\nx = 1\n", "", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JoinForm f = JoinForm::parse(c.text);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.server, c.server);
    // The fallback is silent: broken text leaves no status for the form to show.
    EXPECT_EQ(f.status, std::nullopt);
  }
  // Parsing keeps the key as typed, even at the wrong length. `key()` is what refuses it, when the
  // form is used to join.
  EXPECT_EQ(JoinForm::parse("connect_key = \"ab\"\n").connect_key, "ab");
}

TEST(JoinForm, WritesTheTwoKeysNameFirstAndReadsThemBack) {
  JoinForm f;
  // Quotes, a backslash and a non-ASCII letter check that the writer escapes what the parser will
  // undo.
  f.name = "Zoë \"the\" \\ one";
  f.server = "host:7";
  f.status = "never saved";
  const std::string text = f.to_toml();
  EXPECT_LT(text.find("name"), text.find("server"));
  // An unset connect key is left out of the file, and `status` is not written at all. A key that
  // is set does get written, as the last lines of this test check.
  EXPECT_EQ(text.find("connect_key"), std::string::npos);
  EXPECT_EQ(text.find("never saved"), std::string::npos);
  const JoinForm back = JoinForm::parse(text);
  EXPECT_EQ(back.name, f.name);
  EXPECT_EQ(back.server, f.server);
  f.connect_key = std::string(64, 'a');
  EXPECT_EQ(JoinForm::parse(f.to_toml()).connect_key, f.connect_key);
}

// Gives each test its own temporary tree and makes `work` the current folder, so the relative path
// `config` lands inside it. `config` itself is not created: tests that need it make it at the
// point where its presence should start to matter. The process id and test name keep parallel runs
// apart.
class JoinFormFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fs::path("keelbrand-join-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "bin");
    old = fs::current_path();
    fs::current_path(dir / "work");
  }
  void TearDown() override {
    // The current folder belongs to the whole process, so it is put back before the tree is
    // deleted; otherwise the next test would start in a folder that no longer exists.
    fs::current_path(old);
    fs::remove_all(dir);
  }
  fs::path dir, old;
};

TEST_F(JoinFormFiles, ThePathFollowsTheConfigFolderRule) {
  const base::Folders folders{{}, dir / "bin" / "client"};
  // With no `config` in the current folder, the path is built beside the second entry of
  // `folders`: `bin/client` leads to `bin/config`. With nothing to go by, it stays relative.
  EXPECT_EQ(JoinForm::path(folders), dir / "bin" / "config" / "join.local.toml");
  EXPECT_EQ(JoinForm::path(base::Folders{}), fs::path("config") / "join.local.toml");
  // Created only now, because the expectations above depend on its absence. From here on the
  // current folder's `config` wins over the one in `bin`.
  fs::create_directory("config");
  EXPECT_EQ(JoinForm::path(folders), fs::path("config") / "join.local.toml") << "even without the file";
}

TEST_F(JoinFormFiles, SavesLoadsAndIgnoresAMissingFolder) {
  const fs::path file = fs::path("config") / "join.local.toml";
  JoinForm f;
  f.name = "Ann";
  f.save(file);  // no folder: nothing happens
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(JoinForm::load(file).name, "");
  fs::create_directory("config");
  f.save(file);
  EXPECT_EQ(JoinForm::load(file).name, "Ann");
  EXPECT_EQ(JoinForm::load(file).server, "127.0.0.1");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load below.
  std::ofstream(file) << "name = \"Bob\"\n";
  EXPECT_EQ(JoinForm::load(file).name, "Bob");
}

// The file is read like every configuration file: a pipe, a device or more
// than 64 KiB gives the default form at once, and saving leaves such a file
// alone instead of waiting on it.
TEST_F(JoinFormFiles, OnlyARegularFileOfAtMost64KiBIsReadOrWritten) {
  fs::create_directory("config");
  const fs::path file = fs::path("config") / "join.local.toml";
  // Valid TOML with the name at the very start, padded by a comment past the limit. A loader that
  // read only the first part would return "Big", so the empty name expected below shows that the
  // size alone rules the file out.
  const std::string large = "name = \"Big\"\n# " + std::string(base::max_config_bytes, 'x') + "\n";
  const struct {
    const char* what;
    std::function<void()> make;
    fs::file_type kept;  // what stays in the file's place after a save
  } cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, fs::file_type::symlink},
      {"a file over 64 KiB", [&] { std::ofstream(file, std::ios::binary) << large; }, fs::file_type::regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's pipe or link itself; for a link, the target is untouched.
    fs::remove(file);
    c.make();
    JoinForm f;
    // A non-empty name beforehand makes the empty one after loading prove that the form was
    // replaced.
    f.name = "Ann";
    EXPECT_TRUE(test_support::returns_promptly([&] { f = JoinForm::load(file); }, file));
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.server, "127.0.0.1");
    f.name = "Ann";
    EXPECT_TRUE(test_support::returns_promptly([&] { f.save(file); }, file));
    // `symlink_status` looks at the link itself. `status` would follow it and report the type of
    // the device behind it.
    EXPECT_EQ(fs::symlink_status(file).type(), c.kept);
  }
}

TEST(JoinFormAddress, ResolvesWithPort5000UnlessOneIsGiven) {
  const struct {
    const char* server;
    std::string address;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:5000"},
      {"  127.0.0.1:6001 ", "127.0.0.1:6001"},
      {"127.0.0.1:+6002", "127.0.0.1:6002"},
      {"localhost", "127.0.0.1:5000"},
      {"localhost:7000", "127.0.0.1:7000"},
      {"[::1]:5005", "[::1]:5005"},
      {"[::1]", "[::1]:5000"},
      // Trimmed of white space as names are, not only of ASCII blanks: a
      // pasted address often ends in a no-break space.
      {"127.0.0.1\u00a0", "127.0.0.1:5000"},
      {"\u3000127.0.0.1:6003\u2003", "127.0.0.1:6003"},
      {"\t127.0.0.1\t\n", "127.0.0.1:5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    JoinForm f;
    f.server = c.server;
    const auto a = f.address();
    // Stops the test before the result is dereferenced if the address did not resolve.
    ASSERT_TRUE(a.has_value()) << a.error();
    // `localhost` may resolve to ::1 on some machines, so there only the port can be compared.
    if (std::string(c.server).find("localhost") != std::string::npos && a->is_v6()) {
      EXPECT_EQ(a->port, net::Address::parse(c.address)->port);  // a resolver that prefers ::1
    } else {
      EXPECT_EQ(a->to_string(), c.address);
    }
  }
}

// Messages quote the trimmed text, without the blanks around it. Input that is empty after
// trimming gets its own message instead of a failed lookup. The `.invalid` domain is reserved for
// names that don't exist, so those cases need no real host.
TEST(JoinFormAddress, ErrorsNameWhatWasTyped) {
  const struct {
    const char* server;
    std::string error;
  } cases[] = {
      {"", "Enter the server's address."},
      {"   ", "Enter the server's address."},
      {"\t\t", "Enter the server's address."},
      {"\u3000", "Enter the server's address."},
      {"\u00a0\u2028\u0085", "Enter the server's address."},
      {"no-such-host.invalid\u00a0", "Can't find the server \"no-such-host.invalid\"."},
      {" no-such-host.invalid ", "Can't find the server \"no-such-host.invalid\"."},
      {"127.0.0.1:99999", "Can't find the server \"127.0.0.1:99999\"."},
      {"::1", "Can't find the server \"::1\"."},  // an IPv6 address needs brackets
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    JoinForm f;
    f.server = c.server;
    EXPECT_EQ(f.address(), tl::unexpected(c.error));
  }
}

// Accepts decimal digits after the colon with at most one plus sign, from 0 to 65535. One more,
// 65536, gives no port instead of wrapping round to 0.
TEST(JoinFormAddress, TrailingPorts) {
  EXPECT_EQ(online::trailing_port("a:0"), 0);
  EXPECT_EQ(online::trailing_port("a:65535"), 65535);
  EXPECT_EQ(online::trailing_port("a:+80"), 80);
  EXPECT_EQ(online::trailing_port("a:65536"), std::nullopt);
  EXPECT_EQ(online::trailing_port("a:"), std::nullopt);
  EXPECT_EQ(online::trailing_port("a:+"), std::nullopt);
  EXPECT_EQ(online::trailing_port("a:++1"), std::nullopt);
  EXPECT_EQ(online::trailing_port("a:-1"), std::nullopt);
  EXPECT_EQ(online::trailing_port("a:1x"), std::nullopt);
  EXPECT_EQ(online::trailing_port("a"), std::nullopt);
}

// An empty or blank key means the built-in one. Anything else must be a full key: a short one is
// an error and doesn't fall back, so a typing mistake is reported to the player.
TEST(JoinForm, TheConnectKeyIsBuiltInUnlessSet) {
  JoinForm f;
  EXPECT_EQ(f.key(), *net::parse_key(net::default_connect_key));
  f.connect_key = "  ";
  EXPECT_EQ(f.key(), *net::parse_key(net::default_connect_key));
  f.connect_key = std::string(64, '1');
  EXPECT_EQ(f.key(), *net::parse_key(std::string(64, '1')));
  f.connect_key = "12";
  EXPECT_EQ(f.key(), tl::unexpected(std::string("The connect key in join.local.toml must be 64 hexadecimal digits.")));
}

}  // namespace

namespace {

// The limit counts characters but the result counts bytes, so a cut never splits a UTF-8 sequence.
// Sixteen of the two-byte letters take 32 bytes; "a" and the emoji take 1 + 4 = 5. Text shorter
// than the limit returns its whole length.
TEST(JoinWindow, NamesAreCutAtWholeCharacters) {
  EXPECT_EQ(client::utf8_prefix_bytes("abc", 16), 3u);
  EXPECT_EQ(client::utf8_prefix_bytes("abcdefghijklmnopq", 16), 16u);
  const std::string accented = "ééééééééééééééééé";  // 17 two-byte characters
  EXPECT_EQ(client::utf8_prefix_bytes(accented, 16), 32u);
  EXPECT_EQ(client::utf8_prefix_bytes("a😀b", 2), 5u);
  EXPECT_EQ(client::utf8_prefix_bytes("", 16), 0u);
}

}  // namespace
