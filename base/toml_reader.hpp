#pragma once
// Typed reading of TOML configuration texts, shared by every configuration
// reader of the system.
//
// toml++ parses the text (and refuses a key given twice); this layer turns its
// nodes into our records with fixed fault texts ("missing field `x`",
// "invalid type: string \"a\", expected f32", ...) and points each fault at its
// line and column. The first fault met ends the reading; entries of a table are
// met in the order they stand in the text, not in toml++'s key order.
//
// Sections:
//   [Faults]        Fault, value descriptions, fault makers, formatting
//   [Texts]         parse, read_text: a whole text into a record
//   [Plain values]  floats (integers accepted), booleans, strings, unsigned
//                   integers, lists, fixed-size arrays
//   [Records]       Record: tables by key, arrays by position
//   [Enumerations]  tags of internally tagged values, unit variants by word
//
// A record type may give itself a `static Read<T> from_toml(const toml::node&)`;
// Record and read_list then read it without being told how.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>
#include <toml++/toml.h>

namespace toml_reader {

// ---------------------------------------------------------------- [Faults]

struct Fault {
  std::string message;
  // Where in the text the fault lies; a zero line means nowhere in particular.
  toml::source_region where{};
};

template <class T>
using Read = tl::expected<T, Fault>;
using Done = tl::expected<void, Fault>;

// A value as fault texts describe it: `string "x"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `date-time `1979-05-27``,
// `sequence`, `map`.
std::string describe(const toml::node& value);
// The TOML type of a value: "string", "integer", "float", "boolean",
// "datetime", "array", "table".
std::string_view type_name(const toml::node& value);
// Accepted words as fault texts list them: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words);

Fault fault_at(const toml::node& at, std::string message);
// "invalid type: {describe(value)}, expected {expected}"
Fault invalid_type(const toml::node& value, std::string_view expected);
// "invalid value: {describe(value)}, expected {expected}"
Fault invalid_value(const toml::node& value, std::string_view expected);
// "invalid length {length}, expected {expected}"
Fault invalid_length(const toml::node& at, size_t length, std::string_view expected);
// "missing field `{key}`", placed at the table (or array) that lacks it.
Fault missing_field(const toml::node& at, std::string_view key);
// "unknown variant `{given}`, expected {one_of(words)}"
Fault unknown_variant(const toml::node& at, std::string_view given,
                      std::span<const std::string_view> words);

// The fault with its place: "line L, column C: message", then the quoted line
// with carets under the faulty value. Without a place, the message alone.
std::string format(std::string_view text, const Fault& fault);

// ----------------------------------------------------------------- [Texts]

// Parses a whole text; a syntax fault (a key given twice included) comes back
// as a Fault with toml++'s own description. toml++ never meets a non-ASCII
// character where its white-space table would misbehave (see the .cpp); a
// multi-line basic string that goes on with one after a line-ending backslash
// is refused for that reason.
Read<toml::table> parse(std::string_view text);

// Parses `text` and reads its top-level table with `read_root`, which takes a
// `const toml::node&` and returns Read<T>. Faults come back formatted.
template <class T, class F>
tl::expected<T, std::string> read_text(std::string_view text, F&& read_root) {
  Read<toml::table> doc = parse(text);
  if (!doc) return tl::unexpected(format(text, doc.error()));
  Read<T> value = std::forward<F>(read_root)(static_cast<const toml::node&>(*doc));
  if (!value) return tl::unexpected(format(text, value.error()));
  return std::move(*value);
}

// ---------------------------------------------------------- [Plain values]

// A float or an integer, rounded to the nearest 32-bit float (beyond the
// float range: infinity). Expected text "f32".
Read<float> read_f32(const toml::node& value);
// The same, refusing NaN and infinities, and numbers too large for a 32-bit
// float: "invalid value: floating point `nan`, expected a finite f32".
Read<float> read_finite_f32(const toml::node& value);
// Only a TOML boolean ("a boolean"); toml++ would take integers too.
Read<bool> read_bool(const toml::node& value);
// Only a TOML string ("a string").
Read<std::string> read_string(const toml::node& value);
// An integer within the type's range; "invalid value: integer `-1`, expected
// u16" outside it, "invalid type: ..., expected u16" for anything else.
Read<uint16_t> read_u16(const toml::node& value);
Read<uint32_t> read_u32(const toml::node& value);
Read<uint64_t> read_u64(const toml::node& value);

template <class T>
struct Reader;  // Reader<T>::read(node) -> Read<T>; see below

// The reader Record and read_list use for a T when not told otherwise.
template <class T>
Read<T> read_value(const toml::node& value) {
  return Reader<T>::read(value);
}

// An array, each element read by `each` (node -> Read<T>) in order; the first
// faulty element ends the reading. Anything else: expected "a sequence".
template <class T, class F>
Read<std::vector<T>> read_list(const toml::node& value, F&& each) {
  const toml::array* array = value.as_array();
  if (!array) return tl::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> items;
  items.reserve(array->size());
  for (const toml::node& element : *array) {
    Read<T> item = each(element);
    if (!item) return tl::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}
template <class T>
Read<std::vector<T>> read_list(const toml::node& value) {
  return read_list<T>(value, read_value<T>);
}

std::string array_of_length(size_t n);  // "an array of length {n}"

// An array of exactly N elements: expected "an array of length N".
template <class T, size_t N, class F>
Read<std::array<T, N>> read_fixed(const toml::node& value, F&& each) {
  const toml::array* array = value.as_array();
  if (!array) return tl::unexpected(invalid_type(value, array_of_length(N)));
  if (array->size() != N) {
    return tl::unexpected(invalid_length(value, array->size(), array_of_length(N)));
  }
  std::array<T, N> items{};
  for (size_t i = 0; i < N; ++i) {
    Read<T> item = each((*array)[i]);
    if (!item) return tl::unexpected(std::move(item.error()));
    items[i] = std::move(*item);
  }
  return items;
}

template <class T>
concept HasFromToml = requires(const toml::node& n) {
  { T::from_toml(n) } -> std::same_as<Read<T>>;
};

template <class T>
struct Reader {
  static Read<T> read(const toml::node& value)
    requires HasFromToml<T>
  {
    return T::from_toml(value);
  }
};
// Every float a configuration file gives must be finite: no tuning value
// means NaN or infinity, and one that slipped through would spread into
// every sum it meets.
template <>
struct Reader<float> {
  static Read<float> read(const toml::node& v) { return read_finite_f32(v); }
};
template <>
struct Reader<bool> {
  static Read<bool> read(const toml::node& v) { return read_bool(v); }
};
template <>
struct Reader<std::string> {
  static Read<std::string> read(const toml::node& v) { return read_string(v); }
};
template <>
struct Reader<uint16_t> {
  static Read<uint16_t> read(const toml::node& v) { return read_u16(v); }
};
template <>
struct Reader<uint32_t> {
  static Read<uint32_t> read(const toml::node& v) { return read_u32(v); }
};
template <>
struct Reader<uint64_t> {
  static Read<uint64_t> read(const toml::node& v) { return read_u64(v); }
};
template <class T>
struct Reader<std::optional<T>> {
  // A value that is there is read as T; absence is the record's business.
  static Read<std::optional<T>> read(const toml::node& v) {
    return Reader<T>::read(v).map([](T&& x) { return std::optional<T>(std::move(x)); });
  }
};
template <class T>
struct Reader<std::vector<T>> {
  static Read<std::vector<T>> read(const toml::node& v) { return read_list<T>(v); }
};

// --------------------------------------------------------------- [Records]

// Reads one record, written either as a table or as an array of its values in
// field order. Fields are declared in field order, each bound to where its
// value goes; read() then fills them:
//
//   Rules rules;  // holds the defaults
//   Done done = Record(node, "struct Rules")
//                   .field("gcd", rules.gcd)
//                   .required("id", rules.id)
//                   .read();
//
// As a table: entries are met in text order; a named key is read with its
// field's reader (the first fault ends everything), a key no field names is
// skipped whatever its value, and then the first missing required field in
// field order is "missing field `{}`".
// As an array: element i fills field i; elements beyond the last field are
// ignored (see after_tag); when the array runs out, fields declared with
// `field` keep their defaults and any other is "invalid length {i}, expected
// {name} with {n} elements".
// A date-time reads as a table without keys. Anything else is
// "invalid type: {}, expected {name}", and so are an array and a date-time
// for a record read with table_only.
class Record {
 public:
  Record(const toml::node& value, std::string name);

  // Takes its default (whatever `out` holds) when absent from a table or from
  // the end of an array.
  template <class T>
  Record& field(std::string_view key, T& out) {
    return add(key, Need::Default, out, read_value<T>);
  }
  template <class T, class F>
  Record& field(std::string_view key, T& out, F&& read) {
    return add(key, Need::Default, out, std::forward<F>(read));
  }
  // Must be given in either form.
  template <class T>
  Record& required(std::string_view key, T& out) {
    return add(key, Need::Required, out, read_value<T>);
  }
  template <class T, class F>
  Record& required(std::string_view key, T& out, F&& read) {
    return add(key, Need::Required, out, std::forward<F>(read));
  }
  // May be left out of a table (it stays empty) but not out of an array.
  template <class T>
  Record& optional(std::string_view key, std::optional<T>& out) {
    return add(key, Need::TableOptional, out, read_value<T>);
  }
  template <class T, class F>
  Record& optional(std::string_view key, std::optional<T>& out, F&& read) {
    return add(key, Need::TableOptional, out, std::forward<F>(read));
  }

  // For one variant of an internally tagged value (see read_tag): in the array
  // form the fields start after the tag element, and more elements than the
  // fields are "invalid length {given}, expected {n} elements in sequence",
  // the tag not counted. The table form is unchanged (the tag key is no field
  // and so is skipped).
  Record& after_tag();

  // For a record its file gives only as a table: an array (or a date-time)
  // is then "invalid type: {}, expected {name}" like any other value, instead
  // of filling the fields in order.
  Record& table_only();

  Done read() const;

 private:
  enum class Need : uint8_t { Default, Required, TableOptional };
  struct Field {
    std::string_view key;
    Need need;
    std::function<Done(const toml::node&)> read;
  };

  template <class T, class F>
  Record& add(std::string_view key, Need need, T& out, F&& read) {
    using Value = std::remove_cvref_t<decltype(*read(std::declval<const toml::node&>()))>;
    fields_.push_back(Field{key, need, [&out, read = std::forward<F>(read)](const toml::node& v) -> Done {
                              Read<Value> value = read(v);
                              if (!value) return tl::unexpected(std::move(value.error()));
                              out = std::move(*value);
                              return {};
                            }});
    return *this;
  }

  Done read_table(const toml::table* table) const;
  Done read_array(const toml::array& array) const;

  const toml::node& value_;
  std::string name_;
  std::vector<Field> fields_;
  bool after_tag_ = false;
  bool table_only_ = false;
};

// The entries of a table in the order they stand in the text.
std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_order(const toml::table& table);

// ---------------------------------------------------------- [Enumerations]

// The variant of an internally tagged value, as an index into `variants`:
// a table's `tag` key (anywhere in the table) or an array's first element.
// No tag (an empty table or array, a date-time): "missing field `{tag}`"; a
// tag that is not a string: "invalid type: {}, expected variant identifier";
// an unknown word: the unknown-variant fault; any other value:
// "invalid type: {}, expected {name}" (e.g. "internally tagged enum Effect").
// The variant's fields are then read with Record(...).after_tag().
Read<size_t> read_tag(const toml::node& value, std::string_view tag,
                      std::span<const std::string_view> variants, std::string_view name);

// A variant without fields, as an index into `words`, written as its word or
// as a table whose one key is the word. Two families of fault texts exist:
//
// WordTable::EmptyValue: the key's value must be an empty table or an empty
// array. Faults: "wanted exactly 1 element, found 0 elements", "wanted exactly
// 1 element, more than 1 element", "expected empty table", "expected empty
// array", "expected table, found {type_name}", and "wanted string or table"
// for any other value.
//
// WordTable::SingleKey: faults "invalid value: map, expected map with a single
// key" for a table without exactly one key, "invalid type: {}, expected string
// or map" for any other value; the key's value must be an empty table, or an
// empty array when `allow_empty_array` (else "invalid type: {}, expected unit").
//
// An unknown word is the unknown-variant fault in both.
enum class WordTable : uint8_t { EmptyValue, SingleKey };
Read<size_t> read_word(const toml::node& value, std::span<const std::string_view> words,
                       WordTable form, bool allow_empty_array = true);

}  // namespace toml_reader
