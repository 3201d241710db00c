#pragma once
// Reading and writing UTF-8 by hand, for the places that must look at single
// characters without a Unicode library: the byte reader's text check, the
// TOML layer's positions and the log's escaping.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// The length of the UTF-8 sequence starting at s[i] (i < s.size()), or 0 when
// no valid sequence starts there (shortest forms only, no surrogates, at most
// U+10FFFF).
size_t utf8_length_at(std::string_view s, size_t i);

// True when the bytes are valid UTF-8 throughout.
bool valid_utf8(std::string_view s);

// The character at s[i] (i < s.size()) and its length in bytes; a length of 0
// (and character 0) when the bytes there are no UTF-8.
std::pair<char32_t, size_t> utf8_at(std::string_view s, size_t i);

// Appends the character's UTF-8 form; `c` must be at most U+10FFFF.
void append_utf8(std::string& out, char32_t c);

}  // namespace base
