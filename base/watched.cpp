/*
 * Polls files by modification time and turns their contents into checked text. Watched::changed
 * asks touched first, which stores the new stamp, and only then calls read_text; a failed read is
 * therefore not repeated on the next poll. Every paces such checks by the time its caller passes
 * in.
 */
#include "base/watched.hpp"

#include <fmt/format.h>

#include "base/platform.hpp"
#include "base/utf8.hpp"

namespace base {

std::string to_text(TextFault fault) {
  switch (fault) {
    case TextFault::Unreadable: return "cannot be read";
    case TextFault::NotUtf8: return "not UTF-8 text";
    case TextFault::TooLarge: return fmt::format("larger than {} bytes", max_config_bytes);
    case TextFault::NotRegular: return "not a regular file";
  }
  return "cannot be read";
}

tl::expected<std::string, TextFault> read_text(const std::filesystem::path& path) {
  // One byte past the bound rather than the size the file system reports:
  // the file may be growing.
  tl::expected<std::string, platform::OpenFault> text = platform::read_regular(path, max_config_bytes + 1);
  if (!text) {
    return tl::unexpected(text.error() == platform::OpenFault::NotRegular ? TextFault::NotRegular
                                                                            : TextFault::Unreadable);
  }
  // Tested before the encoding, because a read stopped at the bound may have cut a character in
  // half.
  if (text->size() > max_config_bytes) return tl::unexpected(TextFault::TooLarge);
  if (!valid_utf8(*text)) return tl::unexpected(TextFault::NotUtf8);
  return std::move(*text);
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
  // Restarts from now, so missed periods are not made up: with period 1 and start 0, calls at 3.5
  // and 4 are due only at 3.5.
  last_ = now;
  return true;
}

}  // namespace base
