#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "base/config_path.hpp"
#include "base/platform.hpp"
#include "base/tests/promptly.hpp"
#include "base/watched.hpp"

namespace fs = std::filesystem;

namespace {

// A temporary folder for the test's files; the process's working folder is
// never changed.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("keelbrand-base-test-" + std::to_string(base::platform::process_id()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

using ConfigPath = TempDir;

TEST_F(ConfigPath, PrefersTheWorkingFolderThenBesideTheExecutable) {
  const fs::path work = dir_ / "work";
  const base::Folders folders{work, dir_ / "bin" / "server"};
  EXPECT_EQ(folders.config("server.toml"), dir_ / "bin" / "config" / "server.toml");
  EXPECT_EQ((base::Folders{work, std::nullopt}.config("server.toml")), work / "config" / "server.toml");
  write(work / "config" / "server.toml", "port = 1\n");
  EXPECT_EQ(folders.config("server.toml"), work / "config" / "server.toml");
  // Another file of the same folder still falls back on its own.
  EXPECT_EQ(folders.config("water.toml"), dir_ / "bin" / "config" / "water.toml");
  // Any relative entry, a folder included, follows the same rule.
  EXPECT_EQ(folders.find("assets/sounds"), dir_ / "bin" / "assets" / "sounds");
  fs::create_directories(work / "assets" / "sounds");
  EXPECT_EQ(folders.find("assets/sounds"), work / "assets" / "sounds");
}

TEST_F(ConfigPath, AnExecutableWithoutAFolderLeavesTheRelativePath) {
  EXPECT_EQ((base::Folders{dir_, fs::path("server")}.config("hud.toml")), dir_ / "config" / "hud.toml");
  // An empty working folder leaves the path relative, for the system to take
  // against the process's working folder.
  EXPECT_EQ((base::Folders{{}, std::nullopt}.config("keelbrand-absent.toml")),
            fs::path("config") / "keelbrand-absent.toml");
}

using WatchedFile = TempDir;

TEST_F(WatchedFile, HandsOutEachModificationOnceAndAVanishedFileOnceEmpty) {
  base::Watched w{dir_ / "movement.toml", std::nullopt};
  EXPECT_EQ(w.changed(), std::nullopt);  // never existed
  write(w.path, "a = 1\n");
  EXPECT_EQ(w.changed(), std::optional(base::ChangedText("a = 1\n")));
  EXPECT_EQ(w.changed(), std::nullopt);
  // A different time, even an earlier one, is a change.
  write(w.path, "a = 2\n");
  fs::last_write_time(w.path, *w.stamp - std::chrono::seconds(10));
  EXPECT_EQ(w.changed(), std::optional(base::ChangedText("a = 2\n")));
  fs::remove(w.path);
  EXPECT_EQ(w.changed(), std::optional(base::ChangedText("")));
  EXPECT_EQ(w.changed(), std::nullopt);
  EXPECT_FALSE(w.stamp.has_value());
}

TEST_F(WatchedFile, TextThatIsNotUtf8OrTooLargeIsABadFileNotAnEmptyOne) {
  const struct {
    const char* what;
    std::string bytes;
    base::ChangedText expected;
  } cases[] = {
      {"not UTF-8", "# caf\xe9\nswim_speed = 9\n", tl::unexpected(std::string("not UTF-8 text"))},
      {"one byte too many", std::string(base::max_config_bytes + 1, '#'),
       tl::unexpected(std::string("larger than 65536 bytes"))},
      {"just small enough", std::string(base::max_config_bytes, '#'),
       std::string(base::max_config_bytes, '#')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::Watched w{dir_ / "water.toml", std::nullopt};
    write(w.path, c.bytes);
    EXPECT_EQ(w.changed(), std::optional(c.expected));
    EXPECT_TRUE(w.stamp.has_value());  // handed out once, like any modification
    EXPECT_EQ(w.changed(), std::nullopt);
    fs::remove(w.path);
  }
}

TEST_F(WatchedFile, TouchedRecordsTheTimeBeforeTheFileIsRead) {
  base::Watched w{dir_ / "hud.toml", std::nullopt};
  EXPECT_FALSE(w.touched());
  write(w.path, "bad = [\n");
  EXPECT_TRUE(w.touched());
  EXPECT_EQ(w.stamp, base::platform::modified(w.path));
  EXPECT_FALSE(w.touched());  // a bad file is not read again until it changes
  fs::remove(w.path);
  EXPECT_TRUE(w.touched());
  EXPECT_EQ(w.stamp, std::nullopt);
  EXPECT_FALSE(w.touched());
}

TEST_F(WatchedFile, ReadTextRefusesMissingFilesBytesThatAreNotUtf8AndLargeFiles) {
  using base::TextFault;
  using Text = tl::expected<std::string, TextFault>;
  write(dir_ / "empty.toml", "");
  write(dir_ / "latin1.toml", "caf\xe9");
  write(dir_ / "fine.toml", "caf\xc3\xa9");
  write(dir_ / "large.toml", std::string(4 * base::max_config_bytes, 'a'));
  EXPECT_EQ(base::read_text(dir_ / "empty.toml"), Text(""));
  EXPECT_EQ(base::read_text(dir_ / "latin1.toml"), Text(tl::unexpect, TextFault::NotUtf8));
  EXPECT_EQ(base::read_text(dir_ / "fine.toml"), Text("caf\xc3\xa9"));
  EXPECT_EQ(base::read_text(dir_ / "large.toml"), Text(tl::unexpect, TextFault::TooLarge));
  EXPECT_EQ(base::read_text(dir_ / "missing.toml"), Text(tl::unexpect, TextFault::Unreadable));
  EXPECT_EQ(base::read_text(dir_), Text(tl::unexpect, TextFault::Unreadable));  // a folder is no text
}

using test_support::returns_promptly;

TEST_F(WatchedFile, ReadsOnlyRegularFilesAndNeverWaitsOnOne) {
  using base::TextFault;
  const fs::path pipe = dir_ / "pipe.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, dir_ / "link-to-pipe.toml");
  fs::create_symlink("/dev/zero", dir_ / "zeros.toml");
  write(dir_ / "huge.toml", std::string(100 * base::max_config_bytes, '#'));
  write(dir_ / "fine.toml", "a = 1\n");
  fs::create_symlink(dir_ / "fine.toml", dir_ / "link-to-fine.toml");
  const struct {
    const char* name;
    tl::expected<std::string, TextFault> text;
  } cases[] = {
      {"pipe.toml", tl::unexpected(TextFault::NotRegular)},
      {"link-to-pipe.toml", tl::unexpected(TextFault::NotRegular)},
      {"zeros.toml", tl::unexpected(TextFault::NotRegular)},
      {"huge.toml", tl::unexpected(TextFault::TooLarge)},
      {"link-to-fine.toml", "a = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tl::expected<std::string, TextFault> text;
    EXPECT_TRUE(returns_promptly([&] { text = base::read_text(dir_ / c.name); }, pipe));
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(base::to_text(TextFault::NotRegular), "not a regular file");

  // Swapped in for a watched file: a bad file, handed out once, not a wait.
  base::Watched w{dir_ / "combat.toml", std::nullopt};
  write(w.path, "a = 1\n");
  ASSERT_TRUE(w.changed().has_value());
  fs::remove(w.path);
  ASSERT_EQ(::mkfifo(w.path.c_str(), 0600), 0);
  std::optional<base::ChangedText> changed;
  EXPECT_TRUE(returns_promptly([&] { changed = w.changed(); }, w.path));
  EXPECT_EQ(changed, std::optional(base::ChangedText(tl::unexpect, "not a regular file")));
  EXPECT_EQ(w.changed(), std::nullopt);
}

TEST_F(WatchedFile, WritesOnlyARegularFileOrANewOne) {
  const fs::path fresh = dir_ / "join.local.toml";
  EXPECT_TRUE(base::platform::write_regular(fresh, "name = \"Ann\"\n"));
  EXPECT_EQ(base::read_text(fresh), "name = \"Ann\"\n");
  EXPECT_TRUE(base::platform::write_regular(fresh, "x"));  // replaces the whole text
  EXPECT_EQ(base::read_text(fresh), "x");
  const fs::path pipe = dir_ / "pipe.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  bool written = true;
  // A pipe without a reader: an ordinary open for writing waits for one.
  EXPECT_TRUE(returns_promptly([&] { written = base::platform::write_regular(pipe, "x").has_value(); }, pipe));
  EXPECT_FALSE(written);
  EXPECT_FALSE(base::platform::write_regular(dir_, "x"));  // a folder
  EXPECT_FALSE(base::platform::write_regular(dir_ / "no-folder" / "a.toml", "x"));

  // The writers of outputs say why they refused, and leave what was there.
  fs::create_symlink(pipe, dir_ / "link-to-pipe.png");
  const struct {
    fs::path path;
    const char* reason;
  } refused[] = {
      {pipe, "not a regular file"},
      {dir_ / "link-to-pipe.png", "not a regular file"},
      {dir_, "Is a directory"},
      {dir_ / "no-folder" / "a.png", "No such file or directory"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path.string());
    tl::expected<void, std::string> written;
    EXPECT_TRUE(returns_promptly([&] { written = base::platform::write_regular(r.path, "x"); }, pipe));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), r.reason);
  }
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_directory(dir_));
}

// Names in a folder, hidden ones included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Files of this process may grow to `bytes` while it lives; a write past it
// fails with "File too large" instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

// A write that fails part-way (here: past the largest file the process may
// write, as a full disk would stop it) names the reason and leaves the name
// as it was: the old text whole, or no file; nothing else is left behind.
TEST_F(WatchedFile, AWriteThatFailsLeavesWhatWasThere) {
  write(dir_ / "old.png", "the old image");
  fs::create_symlink(dir_ / "old.png", dir_ / "link.png");
  const std::string large(64 * 1024, 'p');
  const struct {
    const char* name;
    std::optional<std::string> left;
  } cases[] = {
      {"new.png", std::nullopt},
      {"old.png", "the old image"},
      {"link.png", "the old image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tl::expected<void, std::string> written;
    {
      const FileSizeLimit limit(4096);
      written = base::platform::write_regular(dir_ / c.name, large);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    if (c.left) {
      EXPECT_EQ(base::platform::read_regular(dir_ / c.name, 1 << 20), *c.left);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / c.name)));
    }
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.png", "old.png"}));
  }

  // Once it fits, the whole text replaces the old one; a link still leads to
  // the file it named, and the file keeps its permissions.
  fs::permissions(dir_ / "old.png", fs::perms(0640));
  ASSERT_TRUE(base::platform::write_regular(dir_ / "link.png", large));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_EQ(base::platform::read_regular(dir_ / "old.png", 1 << 20), large);
  EXPECT_EQ(fs::status(dir_ / "old.png").permissions(), fs::perms(0640));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.png", "old.png"}));
}

TEST(Every, DueOncePerPeriodOnTheCallersClock) {
  base::Every poll(0.5f);
  EXPECT_FALSE(poll.due(0.0f));
  EXPECT_FALSE(poll.due(0.49f));
  EXPECT_TRUE(poll.due(0.5f));
  EXPECT_FALSE(poll.due(0.9f));
  EXPECT_TRUE(poll.due(1.25f));  // counted from when it was last due
  EXPECT_FALSE(poll.due(1.5f));
  EXPECT_TRUE(poll.due(1.75f));
}

}  // namespace
