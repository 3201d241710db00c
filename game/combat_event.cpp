#include "game/combat_event.hpp"

#include <cmath>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "base/record.hpp"

namespace combat {

// ---------------------------------------------------------------------------
// Refusal
// ---------------------------------------------------------------------------

void Refusal::encode(wire::Writer& w) const { wire::put_enum(w, reason); }

Refusal Refusal::decode(wire::Reader& r) { return wire::get_enum<Reason>(r); }

// ---------------------------------------------------------------------------
// Source
// ---------------------------------------------------------------------------

void Source::encode(wire::Writer& w) const {
  wire::put_enum(w, kind);
  if (kind == Ability) w.u8(slot);
}

Source Source::decode(wire::Reader& r) {
  const Kind k = wire::get_enum<Kind>(r);
  if (!r.ok()) return {};
  if (k == Ability) return ability(r.u8());
  return auto_attack();
}

// ---------------------------------------------------------------------------
// Event
// ---------------------------------------------------------------------------

void Event::encode(wire::Writer& w) const { wire::put_variant(w, value); }

Event Event::decode(wire::Reader& r) { return {wire::get_variant<Value>(r)}; }

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

std::string float_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // fmt writes the shortest text that reads back to the same float, in fixed
  // form from 1e-4 up to 1e16 and in exponent form ("1e+16", "1.5e-05")
  // outside that.
  std::string s = fmt::format("{}", v);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Exponent without sign padding or leading zeros: "1e16", "1.5e-5".
  const std::string mantissa = s.substr(0, e);
  const int exponent = std::stoi(s.substr(e + 1));
  return fmt::format("{}e{}", mantissa, exponent);
}

std::string to_text(const Source& s) {
  return s.kind == Source::Ability ? fmt::format("Ability({})", s.slot) : std::string("AutoAttack");
}

namespace {

// One field's text: numbers in decimal, floats by float_text, booleans as
// "true" or "false", an optional id as "Some(2)" or "None", and the enclosed
// kinds by their own text forms.
std::string value_text(uint64_t v) { return fmt::format("{}", v); }
std::string value_text(uint8_t v) { return fmt::format("{}", v); }
std::string value_text(bool v) { return v ? "true" : "false"; }
std::string value_text(float v) { return float_text(v); }
std::string value_text(const std::optional<uint64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}
std::string value_text(const Source& s) { return to_text(s); }
std::string value_text(AuraKind k) { return std::string(text_form(k)); }
std::string value_text(player::ChargeEnd c) { return std::string(c.name()); }

// `Name { field: value, ... }`, the fields named and ordered by the variant's
// own lists.
template <class E>
std::string record_text(const E& e) {
  static_assert(std::tuple_size_v<decltype(E::tie(e))> == E::fields.size(),
                "every field in the list needs its name");
  std::string out = fmt::format("{} {{ ", E::name);
  size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        ((out += fmt::format("{}{}: {}", i == 0 ? "" : ", ", E::fields[i], value_text(field)), ++i),
         ...);
      },
      E::tie(e));
  out += " }";
  return out;
}

}  // namespace

std::string to_text(const Event& event) {
  return std::visit([](const auto& e) { return record_text(e); }, event.value);
}

}  // namespace combat
