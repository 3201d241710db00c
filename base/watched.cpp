#include "base/watched.hpp"

#include <fstream>
#include <sstream>

#include "base/platform.hpp"
#include "base/utf8.hpp"

namespace base {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  // A folder opens like a file here and reads as nothing at all.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad() || !valid_utf8(text.view())) return std::nullopt;
  return std::move(text).str();
}

bool Watched::touched() {
  const auto t = platform::modified(path);
  if (t == stamp) return false;
  stamp = t;
  return true;
}

std::optional<std::string> Watched::changed() {
  if (!touched()) return std::nullopt;
  return read_text(path).value_or(std::string());
}

bool Every::due(float now) {
  if (!(now - last_ >= period_)) return false;
  last_ = now;
  return true;
}

}  // namespace base
