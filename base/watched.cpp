#include "base/watched.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/platform.hpp"
#include "base/utf8.hpp"

namespace base {

std::string to_text(TextFault fault) {
  switch (fault) {
    case TextFault::Unreadable: return "cannot be read";
    case TextFault::NotUtf8: return "not UTF-8 text";
    case TextFault::TooLarge: return fmt::format("larger than {} bytes", max_config_bytes);
  }
  return "cannot be read";
}

tl::expected<std::string, TextFault> read_text(const std::filesystem::path& path) {
  // A folder opens like a file here and reads as nothing at all.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return tl::unexpected(TextFault::Unreadable);
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(TextFault::Unreadable);
  // Read one byte past the bound rather than trust the size the file system
  // reports: the file may be growing, or be no regular file at all.
  std::string text(max_config_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return tl::unexpected(TextFault::Unreadable);
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > max_config_bytes) return tl::unexpected(TextFault::TooLarge);
  if (!valid_utf8(text)) return tl::unexpected(TextFault::NotUtf8);
  return text;
}

bool Watched::touched() {
  const auto t = platform::modified(path);
  if (t == stamp) return false;
  stamp = t;
  return true;
}

std::optional<ChangedText> Watched::changed() {
  if (!touched()) return std::nullopt;
  tl::expected<std::string, TextFault> text = read_text(path);
  if (text) return ChangedText(std::move(*text));
  if (text.error() == TextFault::Unreadable) return ChangedText(std::string());
  return ChangedText(tl::unexpect, to_text(text.error()));
}

bool Every::due(float now) {
  if (!(now - last_ >= period_)) return false;
  last_ = now;
  return true;
}

}  // namespace base
