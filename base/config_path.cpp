/*
 * Probes the disk on every lookup, so the answer can change between calls as files come and go.
 */
#include "base/config_path.hpp"

#include "base/platform.hpp"

namespace base {

Folders Folders::of_process() {
  return Folders{{}, platform::executable_path()};
}

std::filesystem::path Folders::find(const std::filesystem::path& relative) const {
  std::filesystem::path local = working / relative;
  std::error_code ec;
  // With `ec`, a probe that fails counts as absent and falls through instead of throwing.
  if (std::filesystem::exists(local, ec)) return local;  // follows links
  if (!executable || !executable->has_parent_path()) return local;
  return executable->parent_path() / relative;
}

std::filesystem::path Folders::config(std::string_view name) const {
  return find(std::filesystem::path("config") / std::filesystem::path(name));
}

}  // namespace base
