#pragma once
// Small enumerations on the wire and their text forms. An enumeration with a
// fixed underlying type and enumerators 0, 1, 2, ... travels as its variant
// number. Its count is found by the compiler, never written by hand, and a
// table of texts must give exactly one per enumerator or the build fails:
//
//   enum Reason : uint8_t { Arrived, Wall };
//   static constexpr auto names = wire::enum_names<Reason>("Arrived", "Wall");
//   names[Wall] == "Wall"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/wire.hpp"

namespace wire {

namespace detail {

// The compiler spells a template argument that names an enumerator by that
// name ("V = player::ChargeEnd::Wall]") and any other value as a cast to the
// type ("V = (player::ChargeEnd::Reason)7]"); both g++ and clang do. The type
// itself may hold brackets ("(anonymous namespace)"), so only the end is read:
// a closing bracket right before the digits marks a cast.
template <auto V>
consteval bool is_enumerator() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const size_t end = signature.rfind(']');
  if (end == std::string_view::npos) return false;
  size_t digits = end;
  while (digits > 0 && signature[digits - 1] >= '0' && signature[digits - 1] <= '9') --digits;
  return !(digits < end && digits > 0 && signature[digits - 1] == ')');
}

// Small enumerations only: counting stops at the first value without a name,
// and at 64.
template <class E, size_t... I>
consteval uint32_t count_enumerators(std::index_sequence<I...>) {
  uint32_t n = 0;
  bool named = true;
  ((named = named && is_enumerator<static_cast<E>(I)>(), n += named ? 1 : 0), ...);
  return n;
}

}  // namespace detail

template <class E>
concept SmallEnum = std::is_enum_v<E> && sizeof(E) == 1;

// How many enumerators E has, counting 0, 1, 2, ... up to the first value
// that names none.
template <SmallEnum E>
inline constexpr uint32_t enumerator_count = detail::count_enumerators<E>(std::make_index_sequence<64>{});

// One text per enumerator, in enumerator order.
template <SmallEnum E, size_t N>
struct EnumNames {
  static_assert(N == enumerator_count<E>, "give every enumerator its text, in order");

  std::array<std::string_view, N> texts;

  static constexpr size_t size() { return N; }
  // Empty for a value outside the enumeration.
  constexpr std::string_view operator[](E e) const {
    const auto i = static_cast<size_t>(e);
    return i < N ? texts[i] : std::string_view{};
  }
};

template <SmallEnum E, class... Texts>
constexpr EnumNames<E, sizeof...(Texts)> enum_names(const Texts&... texts) {
  return {{std::string_view(texts)...}};
}

// The variant number alone.
template <SmallEnum E>
void put_enum(Writer& w, E e) {
  w.variant(static_cast<uint32_t>(e));
}

// A number beyond the enumeration leaves the reader failed and the first
// enumerator.
template <SmallEnum E>
E get_enum(Reader& r) {
  const uint32_t n = r.variant(enumerator_count<E>);
  return r.ok() ? static_cast<E>(n) : E{};
}

}  // namespace wire
