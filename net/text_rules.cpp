#include "net/text_rules.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace net {
namespace {

// Calls `each(code_point, byte_offset, byte_length)` for every code point of a
// UTF-8 text, a malformed sequence reading as U+FFFD; `each` returns false to
// stop early.
template <class F>
void for_each_code_point(std::string_view text, F&& each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (!each(c, static_cast<size_t>(start), static_cast<size_t>(i - start))) return;
  }
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  if (error) return;  // not reached: every code point given here is a scalar value
  out.append(buf, static_cast<size_t>(n));
}

std::string to_utf8(const std::u32string& cps) {
  std::string out;
  out.reserve(cps.size());
  for (const char32_t c : cps) append_utf8(out, static_cast<UChar32>(c));
  return out;
}

bool is_white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool allowed_in_name(UChar32 c) {
  if (c == ' ' || c == '_' || c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

void trim_end(std::u32string& cps) {
  while (!cps.empty() && is_white(static_cast<UChar32>(cps.back()))) cps.pop_back();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

tl::expected<std::string, std::string> validate_name(std::string_view text) {
  // Collapse white space runs while counting; past the longest allowed name the
  // rest cannot change the answer, so a huge text costs no more than that.
  std::u32string name;
  bool gap = false;
  for_each_code_point(text, [&](UChar32 c, size_t, size_t) {
    if (is_white(c)) {
      gap = !name.empty();
      return true;
    }
    if (gap) name.push_back(U' ');
    gap = false;
    name.push_back(static_cast<char32_t>(c));
    return name.size() <= name_max_chars;
  });
  if (name.size() < name_min_chars)
    return tl::unexpected(fmt::format("Your name needs at least {} characters.", name_min_chars));
  if (name.size() > name_max_chars)
    return tl::unexpected(fmt::format("Your name can be at most {} characters.", name_max_chars));
  for (const char32_t c : name) {
    if (!allowed_in_name(static_cast<UChar32>(c))) {
      std::string shown;
      append_utf8(shown, static_cast<UChar32>(c));
      return tl::unexpected(
          fmt::format("Names can't contain \"{}\": use letters, digits, spaces, _ or -.", shown));
    }
  }
  return to_utf8(name);
}

std::optional<std::string> clean_chat(std::string_view text) {
  // Control characters become spaces, leading white space is skipped, and only
  // the first 200 characters after it are kept before the end is trimmed.
  std::u32string line;
  for_each_code_point(text, [&](UChar32 c, size_t, size_t) {
    if (u_charType(c) == U_CONTROL_CHAR) c = ' ';
    if (line.empty() && is_white(c)) return true;
    line.push_back(static_cast<char32_t>(c));
    return line.size() < chat_max_chars;
  });
  trim_end(line);
  if (line.empty()) return std::nullopt;
  return to_utf8(line);
}

std::string name_key(std::string_view name) {
  // The root locale gives the default full lower-casing, final sigma included.
  const auto chars = icu::UnicodeString::fromUTF8(icu::StringPiece(
      name.data(), static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX))));
  icu::UnicodeString lower = chars;
  lower.toLower(icu::Locale::getRoot());
  std::string key;
  lower.toUTF8String(key);
  return key;
}

bool is_blank(std::string_view text) {
  bool blank = true;
  for_each_code_point(text, [&](UChar32 c, size_t, size_t) { return blank = is_white(c); });
  return blank;
}

std::string_view trim(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for_each_code_point(text, [&](UChar32 c, size_t at, size_t len) {
    if (!is_white(c)) {
      begin = std::min(begin, at);
      end = at + len;
    }
    return true;
  });
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::optional<Key> parse_key(std::string_view text) {
  const std::string_view digits = trim(text);
  Key key{};
  if (digits.size() != key.size() * 2) return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return key;
}

bool Limit::allow(float now) {
  while (!times.empty() && now - times.front() >= window) times.pop_front();
  if (times.size() >= max) return false;
  times.push_back(now);
  return true;
}

}  // namespace net
