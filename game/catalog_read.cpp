// Reading a catalog text into a `Catalog`: every record as a table or as a
// positional array, enumerations as a word or a one-key table, and the two
// internally tagged values (`cast` by `kind`, effects by `type`).
//
// Two families of enumeration faults exist on purpose: words read straight
// from the document (`target`, `requires`, an aura look's `kind`) answer in
// the document reader's words ("wanted string or table", ...), while words
// inside an effect are read from the effect's buffered fields and answer
// "expected string or map" / "map with a single key". Clients check the
// server's text with this same reader, so the texts must stay exactly so.
//
// Sections:
//   [enumerations]  Targeting, Condition, Who, AuraKind
//   [ability]       CastTime, Effect, AbilityDef
//   [catalog]       Rules, AutoAttack, ClassDef, AuraLook, Catalog
//   [entry points]  Catalog::parse, Catalog::builtin

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/toml_reader.hpp"
#include "game/catalog.hpp"

namespace combat {
namespace {

using toml_reader::Done;
using toml_reader::Read;
using toml_reader::Record;
using toml_reader::WordTable;

template <class T>
Read<T> finish(Done done, T&& value) {
  if (!done) return tl::unexpected(std::move(done.error()));
  return std::forward<T>(value);
}

// ---------------------------------------------------------------------------
// [enumerations]
// ---------------------------------------------------------------------------

constexpr std::string_view targeting_words[] = {"none", "enemy", "ally", "any"};
constexpr std::string_view condition_words[] = {"enemy_target", "missing_health"};
constexpr std::string_view who_words[] = {"target", "caster"};
constexpr std::string_view aura_kind_words[] = {"stun"};

template <class E>
Read<E> read_enum(const toml::node& value, std::span<const std::string_view> words, WordTable form,
                  bool allow_empty_array = true) {
  return toml_reader::read_word(value, words, form, allow_empty_array).map([](size_t i) {
    return static_cast<E>(i);
  });
}

Read<Targeting> read_targeting(const toml::node& v) {
  return read_enum<Targeting>(v, targeting_words, WordTable::EmptyValue);
}
Read<Condition> read_condition(const toml::node& v) {
  return read_enum<Condition>(v, condition_words, WordTable::EmptyValue);
}
Read<std::vector<Condition>> read_conditions(const toml::node& v) {
  return toml_reader::read_list<Condition>(v, read_condition);
}
// An aura look's kind stands in the document itself.
Read<AuraKind> read_look_kind(const toml::node& v) {
  return read_enum<AuraKind>(v, aura_kind_words, WordTable::EmptyValue);
}
// Inside an effect, a one-key table must hold an empty table, not an array.
Read<Who> read_who(const toml::node& v) {
  return read_enum<Who>(v, who_words, WordTable::SingleKey, false);
}
Read<AuraKind> read_effect_aura(const toml::node& v) {
  return read_enum<AuraKind>(v, aura_kind_words, WordTable::SingleKey, false);
}

// ---------------------------------------------------------------------------
// [ability]
// ---------------------------------------------------------------------------

constexpr std::string_view cast_words[] = {"instant", "channel"};
constexpr std::string_view effect_words[] = {"damage", "heal", "aura", "charge"};

Read<CastTime> read_cast(const toml::node& v) {
  const Read<size_t> kind = toml_reader::read_tag(v, "kind", cast_words, "internally tagged enum CastTime");
  if (!kind) return tl::unexpected(kind.error());
  if (*kind == 0) {
    // An instant cast has no fields: other keys are ignored, but an array may
    // not carry values after the kind.
    Done done = Record(v, "unit variant CastTime::Instant").after_tag().read();
    return finish(std::move(done), CastTime{CastTime::Instant{}});
  }
  CastTime::Channel channel;
  Done done = Record(v, "struct variant CastTime::Channel").after_tag().required("seconds", channel.seconds).read();
  return finish(std::move(done), CastTime{channel});
}

// The fields of one effect kind, after its tag. `declare` names them on the
// record; the value is taken only once the record has been read.
template <class Kind, class F>
Read<Effect> read_effect_kind(const toml::node& v, std::string_view name, F&& declare) {
  Kind kind;
  Record record(v, fmt::format("struct variant Effect::{}", name));
  declare(record.after_tag(), kind);
  Done done = record.read();
  return finish(std::move(done), Effect{kind});
}

Read<Effect> read_effect(const toml::node& v) {
  const Read<size_t> type = toml_reader::read_tag(v, "type", effect_words, "internally tagged enum Effect");
  if (!type) return tl::unexpected(type.error());
  switch (*type) {
    case 0:
      return read_effect_kind<Effect::Damage>(v, "Damage", [](Record& r, Effect::Damage& e) {
        r.required("amount", e.amount).field("to", e.to, read_who);
      });
    case 1:
      return read_effect_kind<Effect::Heal>(v, "Heal", [](Record& r, Effect::Heal& e) {
        r.required("amount", e.amount).field("percent", e.percent).field("to", e.to, read_who);
      });
    case 2:
      return read_effect_kind<Effect::Aura>(v, "Aura", [](Record& r, Effect::Aura& e) {
        r.required("aura", e.aura, read_effect_aura).required("seconds", e.seconds).field("to", e.to, read_who);
      });
    default:
      return read_effect_kind<Effect::Charge>(v, "Charge", [](Record& r, Effect::Charge& e) {
        r.required("speed", e.speed).required("stop", e.stop);
      });
  }
}

Read<std::vector<Effect>> read_effects(const toml::node& v) { return toml_reader::read_list<Effect>(v, read_effect); }

// In the array form every field but the three texts and `effects` may be
// left out, so a short array names the first missing one of those four.
Read<AbilityDef> read_ability(const toml::node& v) {
  AbilityDef a;
  Done done = Record(v, "struct AbilityDef")
                  .required("id", a.id)
                  .required("name", a.name)
                  .required("icon", a.icon)
                  .field("about", a.about)
                  .field("color", a.color)
                  .field("cooldown", a.cooldown)
                  .field("on_gcd", a.on_gcd)
                  .field("range", a.range)
                  .field("min_range", a.min_range)
                  .field("target", a.target, read_targeting)
                  .field("facing", a.facing)
                  .field("requires", a.requires_, read_conditions)
                  .field("cast", a.cast, read_cast)
                  .required("effects", a.effects, read_effects)
                  .read();
  return finish(std::move(done), std::move(a));
}

// ---------------------------------------------------------------------------
// [catalog]
// ---------------------------------------------------------------------------

Read<Rules> read_rules(const toml::node& v) {
  Rules r;
  Done done = Record(v, "struct Rules")
                  .field("gcd", r.gcd)
                  .field("respawn_seconds", r.respawn_seconds)
                  .field("refund_cooldown_on_cancel", r.refund_cooldown_on_cancel)
                  .field("front_arc", r.front_arc)
                  .read();
  return finish(std::move(done), std::move(r));
}

Read<AutoAttack> read_auto_attack(const toml::node& v) {
  AutoAttack a;
  Done done = Record(v, "struct AutoAttack")
                  .required("damage", a.damage)
                  .required("every", a.every)
                  .required("range", a.range)
                  .read();
  return finish(std::move(done), std::move(a));
}

Read<ClassDef> read_class(const toml::node& v) {
  ClassDef c;
  Done done = Record(v, "struct ClassDef")
                  .required("id", c.id)
                  .required("name", c.name)
                  .required("max_hp", c.max_hp)
                  .required("abilities", c.abilities)
                  .optional("auto_attack", c.auto_attack, read_auto_attack)
                  .read();
  return finish(std::move(done), std::move(c));
}

Read<AuraLook> read_aura_look(const toml::node& v) {
  AuraLook l;
  Done done = Record(v, "struct AuraLook")
                  .required("kind", l.kind, read_look_kind)
                  .required("name", l.name)
                  .required("icon", l.icon)
                  .required("color", l.color)
                  .read();
  return finish(std::move(done), std::move(l));
}

template <class T, class F>
auto list_of(F each) {
  return [each](const toml::node& v) { return toml_reader::read_list<T>(v, each); };
}

Read<Catalog> read_catalog(const toml::node& v) {
  Catalog c;
  Done done = Record(v, "struct Catalog")
                  .field("rules", c.rules, read_rules)
                  .required("classes", c.classes, list_of<ClassDef>(read_class))
                  .required("abilities", c.abilities, list_of<AbilityDef>(read_ability))
                  .field("auras", c.auras, list_of<AuraLook>(read_aura_look))
                  .read();
  return finish(std::move(done), std::move(c));
}

}  // namespace

// ---------------------------------------------------------------------------
// [entry points]
// ---------------------------------------------------------------------------

tl::expected<Catalog, std::string> Catalog::parse(std::string_view text) {
  tl::expected<Catalog, std::string> catalog = toml_reader::read_text<Catalog>(text, read_catalog);
  if (!catalog) return catalog;
  if (auto valid = catalog->validate(); !valid) return tl::unexpected(std::move(valid.error()));
  return catalog;
}

Catalog Catalog::builtin() {
  // Read once; every caller gets its own copy.
  static const Catalog catalog = [] {
    tl::expected<Catalog, std::string> read = parse(builtin_text());
    if (!read) {
      fmt::print(stderr, "the shipped combat.toml is valid: {}\n", read.error());
      std::abort();
    }
    return std::move(*read);
  }();
  return catalog;
}

}  // namespace combat
