#include "base/toml_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace toml_reader {
namespace {

bool is_date_or_time(const toml::node& value) {
  return value.is_date() || value.is_time() || value.is_date_time();
}

// Escapes a string the way the fault texts quote it.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <class T>
std::string date_time_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Rounds to the nearest 32-bit float. Beyond the largest float the result is
// an infinity; written out because a plain conversion of such a double is
// undefined behaviour.
float to_f32(double d) {
  if (std::isnan(d)) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return std::signbit(d) ? -nan : nan;
  }
  // Halfway between the largest float and 2^128: from here on, rounding goes
  // to infinity.
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= overflow) {
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

template <class T>
Read<T> read_unsigned(const toml::node& value, std::string_view name) {
  const toml::value<int64_t>* integer = value.as_integer();
  if (!integer) return tl::unexpected(invalid_type(value, name));
  const int64_t v = integer->get();
  if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) {
    return tl::unexpected(invalid_value(value, name));
  }
  return static_cast<T>(v);
}

std::string elements(size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

std::optional<size_t> find_word(std::span<const std::string_view> words, std::string_view given) {
  const auto it = std::find(words.begin(), words.end(), given);
  if (it == words.end()) return std::nullopt;
  return static_cast<size_t>(it - words.begin());
}

Fault fault_at_key(const toml::key& key, std::string message) {
  return Fault{std::move(message), key.source()};
}

bool is_empty_container(const toml::node& value) {
  if (const toml::table* t = value.as_table()) return t->empty();
  if (const toml::array* a = value.as_array()) return a->empty();
  return false;
}

// Up to `column` (counted in code points from 1), the line's bytes with every
// character but a tab blanked, so that a caret line below lines up.
std::string caret_indent(std::string_view line, size_t column) {
  std::string out;
  size_t points = 1;
  for (size_t i = 0; i < line.size() && points < column; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte belongs to the last code point
    out += c == '\t' ? '\t' : ' ';
    ++points;
  }
  return out;
}

std::optional<std::string_view> line_of(std::string_view text, size_t line) {
  size_t start = 0;
  for (size_t n = 1; n < line; ++n) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view l = text.substr(start, end - start);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

// How many characters of a faulty line a message quotes at most.
constexpr size_t excerpt_width = 80;

struct Excerpt {
  std::string text;
  size_t column;  // the fault's column within `text`
};

// The line, or up to `excerpt_width` characters of it around `column` with
// "..." where it was cut.
Excerpt excerpt_of(std::string_view line, size_t column) {
  std::vector<size_t> starts;  // byte offset of each code point
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= excerpt_width) return {std::string(line), column};
  const size_t at = std::min(column == 0 ? 0 : column - 1, starts.size() - 1);
  const size_t first = at > excerpt_width / 2 ? std::min(at - excerpt_width / 2, starts.size() - excerpt_width) : 0;
  const size_t last = first + excerpt_width;  // one past, in code points
  const size_t from = starts[first];
  const size_t to = last < starts.size() ? starts[last] : line.size();
  Excerpt e{std::string(line.substr(from, to - from)), at - first + 1};
  if (first > 0) {
    e.text.insert(0, "...");
    e.column += 3;
  }
  if (last < starts.size()) e.text += "...";
  return e;
}

}  // namespace

// ---------------------------------------------------------------- Faults

std::string describe(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string: return "string " + quoted(value.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", value.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(value.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", value.as_boolean()->get());
    case toml::node_type::date: return fmt::format("date-time `{}`", date_time_text(value.as_date()->get()));
    case toml::node_type::time: return fmt::format("date-time `{}`", date_time_text(value.as_time()->get()));
    case toml::node_type::date_time:
      return fmt::format("date-time `{}`", date_time_text(value.as_date_time()->get()));
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::none: break;
  }
  return "nothing";
}

std::string_view type_name(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::none: break;
  }
  return "nothing";
}

std::string one_of(std::span<const std::string_view> words) {
  switch (words.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", words[0]);
    case 2: return fmt::format("`{}` or `{}`", words[0], words[1]);
    default: break;
  }
  std::string out = "one of ";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

Fault fault_at(const toml::node& at, std::string message) { return Fault{std::move(message), at.source()}; }

Fault invalid_type(const toml::node& value, std::string_view expected) {
  return fault_at(value, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Fault invalid_value(const toml::node& value, std::string_view expected) {
  return fault_at(value, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

Fault invalid_length(const toml::node& at, size_t length, std::string_view expected) {
  return fault_at(at, fmt::format("invalid length {}, expected {}", length, expected));
}

Fault missing_field(const toml::node& at, std::string_view key) {
  return fault_at(at, fmt::format("missing field `{}`", key));
}

Fault unknown_variant(const toml::node& at, std::string_view given, std::span<const std::string_view> words) {
  return fault_at(at, fmt::format("unknown variant `{}`, expected {}", given, one_of(words)));
}

std::string format(std::string_view text, const Fault& fault) {
  const toml::source_position begin = fault.where.begin;
  if (!begin) return fault.message;
  std::string out = fmt::format("line {}, column {}: {}", begin.line, begin.column, fault.message);
  const std::optional<std::string_view> line = line_of(text, begin.line);
  if (!line) return out;
  const std::string number = std::to_string(begin.line);
  const std::string gutter(number.size(), ' ');
  size_t carets = 1;
  const toml::source_position end = fault.where.end;
  if (end.line == begin.line && end.column > begin.column) carets = end.column - begin.column;
  // A long line is quoted only around the column, so that a one-line file of
  // megabytes gives a message of one readable line.
  const Excerpt excerpt = excerpt_of(*line, begin.column);
  carets = std::min(carets, excerpt_width);
  out += fmt::format("\n  {} | {}\n  {} | {}{}", number, excerpt.text, gutter,
                     caret_indent(excerpt.text, excerpt.column), std::string(carets, '^'));
  return out;
}

// ----------------------------------------------------------------- Texts

namespace {

// toml++ 3.3 tells white space from other characters with a table whose
// lookup is undefined behaviour (an "unreachable" branch) for most characters
// from U+00A1 to U+FEFE. It looks up the characters it meets outside strings
// and comments, and in a multi-line basic string the first one after a
// line-ending backslash. So a text that holds characters below U+10000 beyond
// ASCII is first read as its twin, in which each of them stands replaced by a
// character of its own from U+F0000 on, which the table answers safely; lines,
// columns and the sameness of keys stay as they were. A twin that does not
// read gives the library's own fault, with the text's characters put back into
// it. A twin that reads holds such characters in strings and comments only,
// where the one place still looked up is refused here before the text itself
// is read.

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";  // skipped by the library

struct Twin {
  std::string text;
  std::unordered_map<char32_t, char32_t> original;  // stand-in -> the text's character
};

std::optional<Twin> twin_of(std::string_view text) {
  const size_t start = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  std::unordered_set<char32_t> present;
  bool needed = false;
  for (size_t i = start; i < text.size();) {
    const auto [c, size] = base::utf8_at(text, i);
    present.insert(c);
    needed = needed || size == 2 || size == 3;
    i += std::max<size_t>(size, 1);
  }
  if (!needed) return std::nullopt;

  Twin twin;
  twin.text.reserve(text.size() + text.size() / 2);
  twin.text.append(text.substr(0, start));
  std::unordered_map<char32_t, char32_t> stand_in;
  char32_t next = 0xF0000;
  for (size_t i = start; i < text.size();) {
    const auto [c, size] = base::utf8_at(text, i);
    if (size == 2 || size == 3) {
      auto [it, fresh] = stand_in.try_emplace(c, 0);
      if (fresh) {
        // Past U+10FFFF (a text of some 130000 different characters) the twin
        // is no UTF-8 and does not read: a refusal, never a misreading.
        while (present.contains(next)) ++next;
        it->second = next++;
        twin.original.emplace(it->second, c);
      }
      base::append_utf8(twin.text, it->second);
    } else {
      twin.text.append(text.substr(i, std::max<size_t>(size, 1)));
    }
    i += std::max<size_t>(size, 1);
  }
  return twin;
}

// The twin's fault with the text's characters in place of their stand-ins.
Fault in_the_text(const Twin& twin, Fault fault) {
  std::string message;
  for (size_t i = 0; i < fault.message.size();) {
    const auto [c, size] = base::utf8_at(fault.message, i);
    const auto it = size == 4 ? twin.original.find(c) : twin.original.end();
    if (it != twin.original.end()) {
      base::append_utf8(message, it->second);
    } else {
      message.append(fault.message.substr(i, std::max<size_t>(size, 1)));
    }
    i += std::max<size_t>(size, 1);
  }
  fault.message = std::move(message);
  return fault;
}

// The line and column (in code points) of a byte offset.
toml::source_region region_at(std::string_view text, size_t i) {
  const std::string_view before = text.substr(0, i);
  const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  toml::source_index column = 1;
  for (const char c : before.substr(line_start)) column += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  toml::source_region where;
  where.begin = {static_cast<toml::source_index>(std::count(before.begin(), before.end(), '\n') + 1), column};
  where.end = {where.begin.line, column + 1};
  return where;
}

// In a text that reads, the first multi-line basic string that goes on with a
// non-ASCII character after a backslash and its run of blanks and line
// breaks. (An escape such as \u00E9 says the same.)
std::optional<Fault> continued_with_non_ascii(std::string_view text) {
  const auto blank_or_break = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  // Moves past the next `end`, then past up to two more quotes that belong to
  // a multi-line string's text.
  const auto skip_past = [&](std::string_view end) {
    i = text.find(end, i);
    i = i == std::string_view::npos ? text.size() : i + end.size();
    while (end.size() == 3 && i < text.size() && text[i] == end[0]) ++i;
  };
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest[0] == '#') {
      skip_past("\n");
    } else if (rest.starts_with("'''")) {
      i += 3;
      skip_past("'''");
    } else if (rest[0] == '\'') {
      ++i;
      skip_past("'");
    } else if (rest[0] == '"') {
      const std::string_view quote = rest.starts_with("\"\"\"") ? "\"\"\"" : "\"";
      for (i += quote.size(); i < text.size() && !text.substr(i).starts_with(quote);) {
        if (text[i++] != '\\') continue;
        if (quote.size() == 1 || i >= text.size() || !blank_or_break(text[i])) {
          ++i;  // the escaped character
          continue;
        }
        while (i < text.size() && blank_or_break(text[i])) ++i;
        if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
          return Fault{fmt::format("non-ASCII character '{}' after a line-ending backslash",
                                   text.substr(i, std::max<size_t>(base::utf8_at(text, i).second, 1))),
                       region_at(text, i)};
        }
      }
      skip_past(quote);
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

bool key_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '"' || c == '\'';
}

// toml++ 3.3 asserts (undefined behaviour without assertions) on a table
// header whose first character cannot start a key, such as "[*]" or "[é]".
// No such header is valid TOML, so the first one is refused here, before the
// library sees the text. Headers are told from arrays inside values by
// walking statements: a header can only open a line outside any value.
std::optional<Fault> bad_table_header(std::string_view text) {
  size_t i = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto skip_line = [&] {
    i = text.find('\n', i);
    i = i == std::string_view::npos ? text.size() : i + 1;
  };
  // Moves past a string starting at i (any of the four kinds).
  const auto skip_string = [&] {
    const std::string_view rest = text.substr(i);
    const char q = rest[0];
    const bool multi = rest.size() >= 3 && rest[1] == q && rest[2] == q;
    i += multi ? 3 : 1;
    while (i < text.size()) {
      if (q == '"' && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (!multi && text[i] == '\n') return;  // an unclosed string; the library says so
      if (text[i] == q && (!multi || text.substr(i).starts_with(std::string(3, q)))) {
        i += multi ? 3 : 1;
        while (multi && i < text.size() && text[i] == q) ++i;  // quotes ending the string's text
        return;
      }
      ++i;
    }
  };
  while (i < text.size()) {
    while (i < text.size() && (blank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size()) break;
    if (text[i] == '#') {
      skip_line();
    } else if (text[i] == '[') {
      size_t k = i + 1;
      if (k < text.size() && text[k] == '[') ++k;
      while (k < text.size() && blank(text[k])) ++k;
      if (k >= text.size() || !key_start(text[k])) {
        std::string found = "end of text";
        if (k < text.size()) {
          const auto [c, size] = base::utf8_at(text, k);
          if (text[k] == '\n' || text[k] == '\r') {
            found = "end of line";
          } else if (size == 0 || c < 0x20 || c == 0x7F) {
            found = fmt::format("byte 0x{:02X}", static_cast<unsigned char>(text[k]));
          } else {
            found = fmt::format("'{}'", text.substr(k, size));
          }
        }
        return Fault{fmt::format("invalid table header: expected a key, found {}", found),
                     region_at(text, k)};
      }
      // The rest of the header line: quoted keys may hold brackets.
      i = k;
      while (i < text.size() && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          skip_string();
        } else if (text[i] == '#') {
          skip_line();
          break;
        } else {
          ++i;
        }
      }
    } else {
      // A key/value statement: the key up to '=', then the value up to the
      // end of a line where no array or inline table is open.
      int depth = 0;
      bool in_value = false;
      while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
          skip_string();
        } else if (c == '#') {
          skip_line();
          if (depth == 0) break;
        } else if (c == '\n') {
          ++i;
          if (depth == 0) break;
        } else {
          if (c == '=') in_value = true;
          if (in_value && (c == '[' || c == '{')) ++depth;
          if (in_value && (c == ']' || c == '}') && depth > 0) --depth;
          ++i;
        }
      }
    }
  }
  return std::nullopt;
}

Read<toml::table> parse_as_is(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return tl::unexpected(Fault{std::string(e.description()), e.source()});
  }
}

}  // namespace

Read<toml::table> parse(std::string_view text) {
  if (std::optional<Fault> fault = bad_table_header(text)) return tl::unexpected(std::move(*fault));
  if (const std::optional<Twin> twin = twin_of(text)) {
    Read<toml::table> checked = parse_as_is(twin->text);
    if (!checked) return tl::unexpected(in_the_text(*twin, std::move(checked.error())));
    if (std::optional<Fault> fault = continued_with_non_ascii(text)) return tl::unexpected(std::move(*fault));
  }
  return parse_as_is(text);
}

// ---------------------------------------------------------- Plain values

Read<float> read_f32(const toml::node& value) {
  if (const toml::value<int64_t>* integer = value.as_integer()) return static_cast<float>(integer->get());
  if (const toml::value<double>* number = value.as_floating_point()) return to_f32(number->get());
  return tl::unexpected(invalid_type(value, "f32"));
}

Read<float> read_finite_f32(const toml::node& value) {
  Read<float> v = read_f32(value);
  if (v && !std::isfinite(*v)) return tl::unexpected(invalid_value(value, "a finite f32"));
  return v;
}

Read<bool> read_bool(const toml::node& value) {
  if (const toml::value<bool>* b = value.as_boolean()) return b->get();
  return tl::unexpected(invalid_type(value, "a boolean"));
}

Read<std::string> read_string(const toml::node& value) {
  if (const toml::value<std::string>* s = value.as_string()) return s->get();
  return tl::unexpected(invalid_type(value, "a string"));
}

Read<uint16_t> read_u16(const toml::node& value) { return read_unsigned<uint16_t>(value, "u16"); }
Read<uint32_t> read_u32(const toml::node& value) { return read_unsigned<uint32_t>(value, "u32"); }
Read<uint64_t> read_u64(const toml::node& value) { return read_unsigned<uint64_t>(value, "u64"); }

std::string array_of_length(size_t n) { return fmt::format("an array of length {}", n); }

// --------------------------------------------------------------- Records

std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  const auto place = [](const std::pair<const toml::key*, const toml::node*>& e) {
    // A key made by a header or a dotted key knows where it stands; fall back
    // on its value's place otherwise.
    return e.first->source().begin ? e.first->source().begin : e.second->source().begin;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return place(a) < place(b); });
  return entries;
}

Record::Record(const toml::node& value, std::string name) : value_(value), name_(std::move(name)) {}

Record& Record::after_tag() {
  after_tag_ = true;
  return *this;
}

Record& Record::table_only() {
  table_only_ = true;
  return *this;
}

Done Record::read() const {
  if (const toml::table* table = value_.as_table()) return read_table(table);
  if (table_only_) return tl::unexpected(invalid_type(value_, name_));
  if (const toml::array* array = value_.as_array()) return read_array(*array);
  // A date-time stands where a table could; it names none of our keys.
  if (is_date_or_time(value_)) return read_table(nullptr);
  return tl::unexpected(invalid_type(value_, name_));
}

Done Record::read_table(const toml::table* table) const {
  std::vector<bool> seen(fields_.size(), false);
  if (table) {
    for (const auto& [key, node] : entries_in_order(*table)) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key != key->str()) continue;
        if (Done done = fields_[i].read(*node); !done) return done;
        seen[i] = true;
        break;
      }
    }
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i].need == Need::Required) return tl::unexpected(missing_field(value_, fields_[i].key));
  }
  return {};
}

Done Record::read_array(const toml::array& array) const {
  const size_t first = after_tag_ ? 1 : 0;
  const size_t given = array.size() > first ? array.size() - first : 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i < given) {
      if (Done done = fields_[i].read(array[first + i]); !done) return done;
    } else if (fields_[i].need != Need::Default) {
      return tl::unexpected(
          invalid_length(value_, i, fmt::format("{} with {}", name_, elements(fields_.size()))));
    }
  }
  if (after_tag_ && given > fields_.size()) {
    return tl::unexpected(
        invalid_length(value_, given, fmt::format("{} in sequence", elements(fields_.size()))));
  }
  return {};
}

// ---------------------------------------------------------- Enumerations

Read<size_t> read_tag(const toml::node& value, std::string_view tag, std::span<const std::string_view> variants,
                      std::string_view name) {
  const toml::node* word = nullptr;
  if (const toml::table* table = value.as_table()) {
    word = table->get(tag);
  } else if (const toml::array* array = value.as_array()) {
    if (!array->empty()) word = array->get(0);
  } else if (!is_date_or_time(value)) {
    return tl::unexpected(invalid_type(value, name));
  }
  if (!word) return tl::unexpected(missing_field(value, tag));
  const toml::value<std::string>* text = word->as_string();
  if (!text) return tl::unexpected(invalid_type(*word, "variant identifier"));
  if (const auto index = find_word(variants, text->get())) return *index;
  return tl::unexpected(unknown_variant(*word, text->get(), variants));
}

Read<size_t> read_word(const toml::node& value, std::span<const std::string_view> words, WordTable form,
                       bool allow_empty_array) {
  if (const toml::value<std::string>* text = value.as_string()) {
    if (const auto index = find_word(words, text->get())) return *index;
    return tl::unexpected(unknown_variant(value, text->get(), words));
  }
  const toml::table* table = value.as_table();
  if (!table) {
    if (form == WordTable::EmptyValue) return tl::unexpected(fault_at(value, "wanted string or table"));
    return tl::unexpected(invalid_type(value, "string or map"));
  }
  if (table->size() != 1) {
    if (form == WordTable::SingleKey) return tl::unexpected(invalid_value(value, "map with a single key"));
    return tl::unexpected(fault_at(value, table->empty() ? "wanted exactly 1 element, found 0 elements"
                                                         : "wanted exactly 1 element, more than 1 element"));
  }
  const auto entry = *table->begin();  // a pair of references into the table
  const toml::key& key = entry.first;
  const toml::node& inner = entry.second;
  const auto index = find_word(words, key.str());
  if (!index) {
    return tl::unexpected(fault_at_key(key, fmt::format("unknown variant `{}`, expected {}", key.str(), one_of(words))));
  }
  if (form == WordTable::SingleKey) {
    const bool unit = (inner.is_table() || (allow_empty_array && inner.is_array())) && is_empty_container(inner);
    if (!unit) return tl::unexpected(invalid_type(inner, "unit"));
    return *index;
  }
  if (inner.is_table()) {
    if (!is_empty_container(inner)) return tl::unexpected(fault_at(inner, "expected empty table"));
  } else if (inner.is_array()) {
    if (!is_empty_container(inner)) return tl::unexpected(fault_at(inner, "expected empty array"));
  } else {
    return tl::unexpected(fault_at(inner, fmt::format("expected table, found {}", type_name(inner))));
  }
  return *index;
}

}  // namespace toml_reader
