#pragma once
// Files re-read while the program runs, polled by modification time on the
// caller's clock: no watcher thread, one metadata query per file and poll
// when nothing changed.

#include <filesystem>
#include <optional>
#include <string>

namespace base {

// The whole file as text, or none when it cannot be read or is not UTF-8
// (bytes that are not UTF-8 are no text at all).
std::optional<std::string> read_text(const std::filesystem::path& path);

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
  // once as an empty text when it vanishes or cannot be read as UTF-8 text.
  // A file that never existed is never handed out.
  std::optional<std::string> changed();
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
