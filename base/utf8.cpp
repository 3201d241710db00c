/*
 * Decodes and encodes UTF-8 one character at a time. utf8_length_at holds the validity checks;
 * valid_utf8 walks a text by the lengths it returns, and utf8_at calls it first, then unpacks the
 * bits without checks of its own. append_utf8 goes the other way and checks nothing.
 */
#include "base/utf8.hpp"

namespace base {

size_t utf8_length_at(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[i];
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Two-byte forms need no test here, since the leads C0 and C1 were already refused above.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;  // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                             // surrogate
  if (cp > 0x10FFFF) return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_length_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::pair<char32_t, size_t> utf8_at(std::string_view s, size_t i) {
  const size_t size = utf8_length_at(s, i);
  const auto lead = static_cast<unsigned char>(s[i]);
  if (size <= 1) return {size == 1 ? lead : 0, size};
  // The mask keeps the lead's payload bits: for size 3 it is 0x0F, so E2 82 AC gives 0x2, then
  // 0x82, then 0x20AC.
  char32_t c = lead & (0xFF >> (size + 1));
  for (size_t k = 1; k < size; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, size};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const size_t size = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  constexpr unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(lead[size] | (c >> (6 * (size - 1))));
  for (size_t k = size - 1; k > 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * (k - 1))) & 0x3F));
}

}  // namespace base
