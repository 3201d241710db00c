#include "game/combat_event.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "base/overloaded.hpp"

namespace combat {

namespace {

// An aura kind travels as its index.
void encode_kind(wire::Writer& w, AuraKind k) { w.variant(static_cast<uint32_t>(k)); }
AuraKind decode_kind(wire::Reader& r) { return static_cast<AuraKind>(r.variant(aura_kind_count)); }

std::string id_text(const std::optional<uint64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}
std::string_view bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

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

void Event::encode(wire::Writer& w) const {
  w.variant(static_cast<uint32_t>(value.index()));
  std::visit(Overloaded{
                 [&](const Used& e) {
                   w.u64(e.by);
                   w.u8(e.slot);
                   w.option(e.target, [](wire::Writer& o, uint64_t id) { o.u64(id); });
                 },
                 [&](const Damage& e) {
                   w.u64(e.by);
                   w.u64(e.target);
                   w.f32(e.amount);
                   e.source.encode(w);
                 },
                 [&](const Heal& e) {
                   w.u64(e.by);
                   w.u64(e.target);
                   w.f32(e.amount);
                   e.source.encode(w);
                 },
                 [&](const AuraOn& e) {
                   w.u64(e.target);
                   encode_kind(w, e.kind);
                   w.f32(e.seconds);
                   w.u64(e.by);
                 },
                 [&](const AuraOff& e) {
                   w.u64(e.target);
                   encode_kind(w, e.kind);
                 },
                 [&](const ChannelEnd& e) {
                   w.u64(e.unit);
                   w.u8(e.slot);
                   w.boolean(e.interrupted);
                 },
                 [&](const ChargeEnd& e) {
                   w.u64(e.unit);
                   e.reason.encode(w);
                 },
                 [&](const Down& e) { w.u64(e.unit); },
                 [&](const Up& e) { w.u64(e.unit); },
                 [&](const AutoAttack& e) {
                   w.u64(e.unit);
                   w.boolean(e.on);
                 },
             },
             value);
}

Event Event::decode(wire::Reader& r) {
  const uint32_t index = r.variant(count);
  if (!r.ok()) return {};
  // Fields are read in declaration order (braced initialisers evaluate left to
  // right), which is the wire order.
  switch (index) {
    case 0: {
      Used e{r.u64(), r.u8(), std::nullopt};
      e.target = r.option<uint64_t>([](wire::Reader& o) { return o.u64(); });
      return e;
    }
    case 1: return Damage{r.u64(), r.u64(), r.f32(), Source::decode(r)};
    case 2: return Heal{r.u64(), r.u64(), r.f32(), Source::decode(r)};
    case 3: return AuraOn{r.u64(), decode_kind(r), r.f32(), r.u64()};
    case 4: return AuraOff{r.u64(), decode_kind(r)};
    case 5: return ChannelEnd{r.u64(), r.u8(), r.boolean()};
    case 6: return ChargeEnd{r.u64(), player::ChargeEnd::decode(r)};
    case 7: return Down{r.u64()};
    case 8: return Up{r.u64()};
    case 9: return AutoAttack{r.u64(), r.boolean()};
  }
  return {};
}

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

std::string to_text(const Event& event) {
  return std::visit(
      Overloaded{
          [](const Event::Used& e) {
            return fmt::format("Used {{ by: {}, slot: {}, target: {} }}", e.by, e.slot,
                               id_text(e.target));
          },
          [](const Event::Damage& e) {
            return fmt::format("Damage {{ by: {}, target: {}, amount: {}, source: {} }}", e.by,
                               e.target, float_text(e.amount), to_text(e.source));
          },
          [](const Event::Heal& e) {
            return fmt::format("Heal {{ by: {}, target: {}, amount: {}, source: {} }}", e.by,
                               e.target, float_text(e.amount), to_text(e.source));
          },
          [](const Event::AuraOn& e) {
            return fmt::format("AuraOn {{ target: {}, kind: {}, seconds: {}, by: {} }}", e.target,
                               text_form(e.kind), float_text(e.seconds), e.by);
          },
          [](const Event::AuraOff& e) {
            return fmt::format("AuraOff {{ target: {}, kind: {} }}", e.target, text_form(e.kind));
          },
          [](const Event::ChannelEnd& e) {
            return fmt::format("ChannelEnd {{ unit: {}, slot: {}, interrupted: {} }}", e.unit,
                               e.slot, bool_text(e.interrupted));
          },
          [](const Event::ChargeEnd& e) {
            return fmt::format("ChargeEnd {{ unit: {}, reason: {} }}", e.unit,
                               e.reason.name());
          },
          [](const Event::Down& e) { return fmt::format("Down {{ unit: {} }}", e.unit); },
          [](const Event::Up& e) { return fmt::format("Up {{ unit: {} }}", e.unit); },
          [](const Event::AutoAttack& e) {
            return fmt::format("AutoAttack {{ unit: {}, on: {} }}", e.unit, bool_text(e.on));
          },
      },
      event.value);
}

}  // namespace combat
