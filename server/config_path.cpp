/*
 * Chooses a configuration file's path by testing the working folder first; the one-argument form
 * supplies the running executable's path.
 */
#include "server/config_path.hpp"

#include "server/platform.hpp"

namespace server {

std::filesystem::path config_path(std::string_view name, const std::filesystem::path* executable) {
  std::filesystem::path local = std::filesystem::path("config") / std::filesystem::path(name);
  // Passing ec makes a failed check return false instead of throwing, so the fallback still runs.
  std::error_code ec;
  if (std::filesystem::exists(local, ec)) return local;  // follows links
  if (executable == nullptr || !executable->has_parent_path()) return local;
  return executable->parent_path() / "config" / std::filesystem::path(name);
}

std::filesystem::path config_path(std::string_view name) {
  const auto exe = platform::executable_path();
  return config_path(name, exe ? &*exe : nullptr);
}

}  // namespace server
