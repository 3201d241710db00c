#pragma once
// Records written as their field lists. A record gives
//   static auto tie(auto& m) { return std::tie(m.a, m.b, ...); }
// and `put` writes the fields in that order, `get` reads them back, each by
// its kind: numbers, booleans, points, texts, lists, options, fixed arrays,
// small enumerations (as their variant numbers), records with a tie of their
// own, and types with their own encode and decode. One list per record serves both directions, so a field cannot be
// written and then forgotten by the reader.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "base/utf8.hpp"
#include "base/wire.hpp"
#include "base/wire_enum.hpp"

namespace wire {

// Encoding a record never fails; a text that is not UTF-8 would be refused by
// every receiver, so it is the sender's fault and stops the program
// ("fatal error: messages always encode").
[[noreturn]] void encode_failed();

template <class T>
concept WireRecord = requires(const T& v, wire::Writer& w, wire::Reader& r) {
  v.encode(w);
  { T::decode(r) } -> std::same_as<T>;
};

template <class T>
concept Tied = requires(T& v) {
  T::tie(v);
};

// Every overload is declared before any body uses it: calls from the generic
// bodies below would not find later ones, which live in no associated namespace.
template <class T>
void put(wire::Writer& w, const T& v);
template <class T>
void get(wire::Reader& r, T& v);
template <class T>
void put(wire::Writer& w, const std::vector<T>& items);
template <class T>
void get(wire::Reader& r, std::vector<T>& items);
template <class T>
void put(wire::Writer& w, const std::optional<T>& v);
template <class T>
void get(wire::Reader& r, std::optional<T>& v);
template <class T, size_t N>
void put(wire::Writer& w, const std::array<T, N>& a);
template <class T, size_t N>
void get(wire::Reader& r, std::array<T, N>& a);

inline void put(wire::Writer& w, uint8_t v) { w.u8(v); }
inline void put(wire::Writer& w, bool v) { w.boolean(v); }
inline void put(wire::Writer& w, uint32_t v) { w.u32(v); }
inline void put(wire::Writer& w, uint64_t v) { w.u64(v); }
inline void put(wire::Writer& w, float v) { w.f32(v); }
inline void put(wire::Writer& w, const glm::vec3& v) { w.vec3(v); }
inline void put(wire::Writer& w, const std::string& v) {
  // The receiver refuses a text that is not UTF-8, which would lose the whole
  // message without a trace; that is a sender's fault, not the link's.
  if (!base::valid_utf8(v)) encode_failed();
  w.text(v);
}

inline void get(wire::Reader& r, uint8_t& v) { v = r.u8(); }
inline void get(wire::Reader& r, bool& v) { v = r.boolean(); }
inline void get(wire::Reader& r, uint32_t& v) { v = r.u32(); }
inline void get(wire::Reader& r, uint64_t& v) { v = r.u64(); }
inline void get(wire::Reader& r, float& v) { v = r.f32(); }
inline void get(wire::Reader& r, glm::vec3& v) { v = r.vec3(); }
inline void get(wire::Reader& r, std::string& v) { v = r.text(); }

template <class T>
void put(wire::Writer& w, const T& v) {
  if constexpr (SmallEnum<T>) {
    put_enum(w, v);
  } else if constexpr (Tied<T>) {
    std::apply([&](const auto&... field) { (put(w, field), ...); }, T::tie(v));
  } else if constexpr (WireRecord<T>) {
    v.encode(w);
  } else {
    static_assert(sizeof(T) == 0, "no wire form for this type");
  }
}

template <class T>
void get(wire::Reader& r, T& v) {
  if constexpr (SmallEnum<T>) {
    v = get_enum<T>(r);
  } else if constexpr (Tied<T>) {
    // The comma fold reads the fields left to right, in wire order.
    std::apply([&](auto&... field) { (get(r, field), ...); }, T::tie(v));
  } else if constexpr (WireRecord<T>) {
    v = T::decode(r);
  } else {
    static_assert(sizeof(T) == 0, "no wire form for this type");
  }
}

template <class T>
T read(wire::Reader& r) {
  T v{};
  get(r, v);
  return v;
}

template <class T>
void put(wire::Writer& w, const std::vector<T>& items) {
  w.list(items, [](wire::Writer& w, const T& item) { put(w, item); });
}
template <class T>
void get(wire::Reader& r, std::vector<T>& items) {
  // Items are appended one by one as they decode, so a forged count costs no
  // more than the bytes that actually arrived.
  items = r.list<T>([](wire::Reader& r) { return read<T>(r); });
}

template <class T>
void put(wire::Writer& w, const std::optional<T>& v) {
  w.option(v, [](wire::Writer& w, const T& x) { put(w, x); });
}
template <class T>
void get(wire::Reader& r, std::optional<T>& v) {
  v = r.option<T>([](wire::Reader& r) { return read<T>(r); });
}

template <class T, size_t N>
void put(wire::Writer& w, const std::array<T, N>& a) {
  for (const T& x : a) put(w, x);
}
template <class T, size_t N>
void get(wire::Reader& r, std::array<T, N>& a) {
  for (T& x : a) get(r, x);
}

// A sum of records travels as its variant number (the alternative's index),
// then that alternative's fields.
template <class... Ts>
void put_variant(wire::Writer& w, const std::variant<Ts...>& value) {
  if (value.valueless_by_exception()) encode_failed();
  w.variant(static_cast<uint32_t>(value.index()));
  std::visit([&](const auto& alternative) { put(w, alternative); }, value);
}

template <class Value, size_t... I>
Value get_alternative(wire::Reader& r, size_t index, std::index_sequence<I...>) {
  using ReadFn = Value (*)(wire::Reader&);
  static constexpr ReadFn readers[] = {[](wire::Reader& r) {
    return Value{std::in_place_index<I>, read<std::variant_alternative_t<I, Value>>(r)};
  }...};
  return readers[index](r);
}

// An unknown variant number leaves the reader failed and the first
// alternative's default value.
template <class Value>
Value get_variant(wire::Reader& r) {
  constexpr size_t count = std::variant_size_v<Value>;
  const uint32_t n = r.variant(count);
  if (!r.ok()) return Value{};
  return get_alternative<Value>(r, n, std::make_index_sequence<count>{});
}

// Reads a whole record by its field list; a fault leaves the reader failed
// and the record's default value.
template <class T>
T read_record(Reader& r) {
  T v = read<T>(r);
  return r.ok() ? v : T{};
}

}  // namespace wire
