#include "game/combat_event.hpp"

#include <cmath>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "base/record.hpp"

namespace combat {

// An aura kind travels as its index. Found by argument lookup from the field
// lists' generic put and get.
void put(wire::Writer& w, AuraKind k) { w.variant(static_cast<uint32_t>(k)); }
void get(wire::Reader& r, AuraKind& k) { k = static_cast<AuraKind>(r.variant(aura_kind_count)); }

// ---------------------------------------------------------------------------
// Refusal
// ---------------------------------------------------------------------------

std::string_view Refusal::text() const {
  switch (reason) {
    case NotReady: return "Not ready yet";
    case NoTarget: return "No target";
    case InvalidTarget: return "Invalid target";
    case OutOfRange: return "Out of range";
    case CantAct: return "You can't act right now";
    case WhileMoving: return "Can't do that while moving";
    case Downed: return "You're down";
    case NotInFront: return "Target not in front";
    case FullHealth: return "Already at full health";
    case TooClose: return "Too close";
  }
  return "";
}

std::string_view Refusal::name() const {
  switch (reason) {
    case NotReady: return "NotReady";
    case NoTarget: return "NoTarget";
    case InvalidTarget: return "InvalidTarget";
    case OutOfRange: return "OutOfRange";
    case CantAct: return "CantAct";
    case WhileMoving: return "WhileMoving";
    case Downed: return "Downed";
    case NotInFront: return "NotInFront";
    case FullHealth: return "FullHealth";
    case TooClose: return "TooClose";
  }
  return "";
}

void Refusal::encode(wire::Writer& w) const { w.variant(reason); }

Refusal Refusal::decode(wire::Reader& r) { return static_cast<Reason>(r.variant(count)); }

// ---------------------------------------------------------------------------
// Source
// ---------------------------------------------------------------------------

void Source::encode(wire::Writer& w) const {
  w.variant(kind);
  if (kind == Ability) w.u8(slot);
}

Source Source::decode(wire::Reader& r) {
  const uint32_t k = r.variant(2);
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
