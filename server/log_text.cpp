#include "server/log_text.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace server {

std::string log_safe(std::string_view text, size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars * 4) + 8);
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    if (chars == max_chars) {
      out += "…";
      break;
    }
    const size_t len = base::utf8_length_at(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080..U+009F) are the two-byte sequences C2 80..C2 9F.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c1) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else if (c == '\\') {
      // Doubled, so that an escape written here and the same characters
      // sent as they are never read alike.
      out += "\\\\";
      ++i;
    } else if (len == 0 || c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\x{:02x}", c); break;
      }
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
    ++chars;
  }
  return out;
}

}  // namespace server
