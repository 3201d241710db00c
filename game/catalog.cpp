// The catalog's checks, lookups and colour texts. Reading the TOML text is in
// catalog_read.cpp; the built-in text in catalog_builtin.cpp.
//
// Sections:
//   [colours]     parse_hex, AuraLook::rgb
//   [validation]  Catalog::validate
//   [lookups]     class_index, slot, ability, aura_look

#include "game/catalog.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace combat {

// config/combat.toml, embedded at build time (see CMakeLists.txt).
extern const std::string_view builtin_combat_toml;

std::string_view Catalog::builtin_text() { return builtin_combat_toml; }

// Scans the effects in order and stops at the first charge; an ability with no effects yields
// false.
bool AbilityDef::is_charge() const {
  return std::any_of(effects.begin(), effects.end(),
                     [](const Effect& e) { return e.as<Effect::Charge>() != nullptr; });
}

// ---------------------------------------------------------------------------
// [colours]
// ---------------------------------------------------------------------------

namespace {

// Maps either letter case to 0 to 15, so 'C' and 'c' both give 12. The -1 lets the caller tell a
// bad character from the digit 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Uses the parser itself as the test, so a colour that passes validation is one that rgb() can
// convert without its fallback.
bool is_colour(std::string_view text) { return parse_hex(text).has_value(); }

}  // namespace

std::optional<uint32_t> parse_hex(std::string_view text) {
  // The length is tested first, so an empty text is refused before text[0] is read.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t value = 0;
  for (char c : text.substr(1)) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    // Each digit shifts the earlier ones up four bits: "#7C6BD6" goes 0x7, 0x7C, 0x7C6 and ends at
    // 0x7C6BD6. Six digits fill 24 bits, so the value cannot overflow.
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

uint32_t AuraLook::rgb() const { return parse_hex(color).value_or(fallback_aura_rgb); }

// ---------------------------------------------------------------------------
// [validation]
// ---------------------------------------------------------------------------

tl::expected<void, std::string> Catalog::validate() const {
  using tl::unexpected;
  if (classes.empty()) return unexpected(std::string("no classes"));

  for (const ClassDef& c : classes) {
    // Written as "not above 0" so that a NaN health fails too.
    if (!(c.max_hp > 0.0f)) return unexpected(fmt::format("class {}: max_hp must be above 0", c.id));
    if (c.abilities.empty() || c.abilities.size() > max_slots)
      return unexpected(fmt::format("class {}: 1 to {} abilities", c.id, max_slots));
    // Once this holds, slot() finds an ability for every index within a class's list, as long as
    // the catalog is not changed afterwards.
    for (const std::string& id : c.abilities)
      if (ability(id) == nullptr) return unexpected(fmt::format("class {}: no ability \"{}\"", c.id, id));
  }

  for (const AuraLook& look : auras)
    if (!is_colour(look.color))
      return unexpected(fmt::format("aura {}: color must be like \"#7C6BD6\"", look.name));

  for (const AbilityDef& a : abilities) {
    if (a.color && !is_colour(*a.color))
      return unexpected(fmt::format("{}: color must be like \"#FFE08A\"", a.id));
    // channel() is null for an instant cast, which skips the check; the negated comparison also
    // refuses a NaN length.
    if (const CastTime::Channel* ch = a.cast.channel(); ch && !(ch->seconds > 0.0f))
      return unexpected(fmt::format("{}: a channel needs seconds above 0", a.id));
    if (a.target != Targeting::None && !a.range)
      return unexpected(fmt::format("{}: a targeted ability needs a range", a.id));
  }
  return {};
}

// ---------------------------------------------------------------------------
// [lookups]
// ---------------------------------------------------------------------------

std::optional<std::size_t> Catalog::class_index(std::string_view id) const {
  for (std::size_t i = 0; i < classes.size(); ++i)
    if (classes[i].id == id) return i;
  return std::nullopt;
}

// Goes from class index to ability id to definition, with both indices bounds-checked. The pointer
// refers into `abilities`, so it is valid only while that vector is neither changed nor destroyed.
const AbilityDef* Catalog::slot(std::size_t class_idx, std::size_t slot) const {
  if (class_idx >= classes.size()) return nullptr;
  const std::vector<std::string>& ids = classes[class_idx].abilities;
  if (slot >= ids.size()) return nullptr;
  return ability(ids[slot]);
}

const AbilityDef* Catalog::ability(std::string_view id) const {
  for (const AbilityDef& a : abilities)
    if (a.id == id) return &a;
  return nullptr;
}

AuraLook Catalog::aura_look(AuraKind kind) const {
  for (const AuraLook& look : auras)
    if (look.kind == kind) return look;
  // Returned by value because this look is not stored in the catalog. Its colour repeats
  // fallback_aura_rgb as text, so the two must change together.
  return AuraLook{kind, "Stunned", "!", "#7C6BD6"};
}

}  // namespace combat
