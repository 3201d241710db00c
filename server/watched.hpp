#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace server {

// A tuning file polled for changes by its modification time.
struct Watched {
  std::filesystem::path path;
  std::optional<std::filesystem::file_time_type> stamp;

  // The file's text when it must be re-read: once per modification (any
  // different time counts, earlier ones too), and once as an empty text when
  // it vanishes or cannot be read as UTF-8 text. A file that never existed is
  // never handed out.
  std::optional<std::string> changed();
};

}  // namespace server
