#pragma once
// Files re-read while the program runs, polled by modification time on the
// caller's clock: no watcher thread, one metadata query per file and poll
// when nothing changed.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace base {

// The largest configuration file the programs take: far above any real one
// (the shipped files are under 4 KiB) and far below the 5 MiB a reliable
// channel holds, since the combat catalog's text goes whole to every player.
// It also bounds how long a reload can hold up the step that reads it.
inline constexpr std::uintmax_t max_config_bytes = 64 * 1024;

// Why a file gave no text.
enum class TextFault {
  Unreadable,  // missing, a folder, or an error while reading
  NotUtf8,     // bytes that are not UTF-8 are no text at all
  TooLarge,    // more than max_config_bytes
  NotRegular,  // a named pipe, a device or a socket in the file's place
};

// "cannot be read", "not UTF-8 text", "larger than 65536 bytes",
// "not a regular file".
std::string to_text(TextFault fault);

// The whole file as text. Only a regular file is read, and never more than
// one byte past max_config_bytes of it; nothing waits on the file.
tl::expected<std::string, TextFault> read_text(const std::filesystem::path& path);

// A file's text when it changed: the text, or why it is a bad file.
using ChangedText = tl::expected<std::string, std::string>;

// A file polled for changes by its modification time.
struct Watched {
  std::filesystem::path path;
  // The modification time seen at the last look; none when the file's
  // metadata could not be read then (or it was never looked at).
  std::optional<std::filesystem::file_time_type> stamp;

  // Looks at the file's modification time: true when it differs from
  // `stamp` (any different time counts, earlier ones too) or the file
  // appeared or vanished since; `stamp` takes the new reading. The caller
  // then reads the file; recording the time first means a bad or unreadable
  // file is not read again until it changes.
  bool touched();

  // The file's text when it must be re-read: once per modification, and
  // once as an empty text when it vanishes or cannot be read. Text that is
  // not UTF-8 or too large, or no regular file, is a bad file: its reason comes instead of a
  // text, so the values in force stay. A file that never existed is never
  // handed out.
  std::optional<ChangedText> changed();
};

// A periodic check on the caller's clock (seconds): due once `period` has
// passed since it was last due (or since `start`).
class Every {
 public:
  explicit Every(float period, float start = 0.0f) : period_(period), last_(start) {}
  bool due(float now);

 private:
  float period_;
  float last_;
};

}  // namespace base
