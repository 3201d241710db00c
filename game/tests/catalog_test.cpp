// Catalog texts against their values or exact faults, the checks and their
// order, the built-in catalog, colours and lookups.
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game/catalog.hpp"

namespace combat {
namespace {

// ---------------------------------------------------------------------------
// Texts to build cases from
// ---------------------------------------------------------------------------

// A class "w" using ability "a": lines 1 to 5.
const std::string class_w =
    "[[classes]]\n"
    "id = \"w\"\n"
    "name = \"W\"\n"
    "max_hp = 100\n"
    "abilities = [\"a\"]\n";

// The class, then one ability entry whose keys start on line 7.
std::string ability(const std::string& keys) { return class_w + "[[abilities]]\n" + keys; }

// Ability "a" with the three required texts (lines 7 to 9) and `more` after.
std::string ability_a(const std::string& more) {
  return ability("id = \"a\"\nname = \"A\"\nicon = \"!\"\n" + more);
}

// Ability "a" whose one effect is `effect`, on line 10 after "effects = [".
std::string effect(const std::string& effect) { return ability_a("effects = [" + effect + "]\n"); }

// A whole valid catalog with the class above and an instant ability "a".
const std::string valid = ability_a("effects = []\n");

// ---------------------------------------------------------------------------
// The table of texts
// ---------------------------------------------------------------------------

struct Case {
  // Shown through SCOPED_TRACE when the row fails, so it should tell one row from the others.
  std::string name;
  std::string text;
  // The error's first line ("line L, column C: message", or the message alone
  // for a validation fault); empty when the text must read.
  std::string fault;
  // Called with the parsed catalog, and just for rows whose fault is empty. The default does
  // nothing, which lets a fault row leave the member out.
  std::function<void(const Catalog&)> check = [](const Catalog&) {};
};

// at(0) throws on an empty list, so a catalog that read without its ability ends in a reported
// test failure and not in undefined behaviour.
const AbilityDef& first_ability(const Catalog& c) { return c.abilities.at(0); }
// The reference points into `c` and is good for as long as that catalog lives unchanged.
const Effect& first_effect(const Catalog& c) { return first_ability(c).effects.at(0); }

// Gives the first effect as kind T. It throws on a mismatch because GoogleTest's ASSERT macros
// need a function that returns void; the exception reaches the framework, which counts it as a
// failure of the running test.
template <class T>
const T& effect_as(const Catalog& c) {
  // as<T>() gives a null pointer when the effect holds another kind, so it has to be tested before
  // it is dereferenced.
  const T* e = first_effect(c).as<T>();
  if (!e) throw std::runtime_error("the effect is of another kind");
  return *e;
}

// Builds the first line of a positioned error. Lines and columns count from 1: in "rules = 5" the
// value stands in column 9, after the five letters, a space, the equals sign and another space.
std::string at(int line, int column, const std::string& message) {
  return fmt::format("line {}, column {}: {}", line, column, message);
}

std::vector<Case> top_level_cases() {
  // Where a piece is joined on matters in TOML. Root keys such as `rules = ...` must come before
  // the first header, while a key added straight after class_w still belongs to the [[classes]]
  // entry. A missing key is reported at the start of its table: the header for a section, the
  // opening brace for an inline table, as in column 15 for `auto_attack = {`.
  return {
      {"empty text", "", at(1, 1, "missing field `classes`")},
      {"classes but no abilities", "classes = []\n", at(1, 1, "missing field `abilities`")},
      {"empty classes read, then fail validation", "classes = []\nabilities = []\n", "no classes"},
      {"rules default", valid, "", [](const Catalog& c) { EXPECT_EQ(c.rules, (Rules{1.0f, 10.0f, true, 120.0f})); }},
      {"rules with gcd only", "[rules]\ngcd = 2\n" + valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.rules, (Rules{2.0f, 10.0f, true, 120.0f})); }},
      {"rules as an inline table", "rules = { front_arc = 90, refund_cooldown_on_cancel = false }\n" + valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.rules, (Rules{1.0f, 10.0f, false, 90.0f})); }},
      {"rules by dotted keys", "rules.respawn_seconds = 4.5\n" + valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.rules.respawn_seconds, 4.5f); }},
      {"short rules array keeps trailing defaults", "rules = [2, 5]\n" + valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.rules, (Rules{2.0f, 5.0f, true, 120.0f})); }},
      {"long rules array ignores the rest", "rules = [2, 5, false, 90, \"more\", {}]\n" + valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.rules, (Rules{2.0f, 5.0f, false, 90.0f})); }},
      {"rules given as a number", "rules = 5\n" + valid, at(1, 9, "invalid type: integer `5`, expected struct Rules")},
      {"gcd given as a string", "[rules]\ngcd = \"fast\"\n" + valid,
       at(2, 7, "invalid type: string \"fast\", expected f32")},
      {"refund given as an integer", "rules = { refund_cooldown_on_cancel = 1 }\n" + valid,
       at(1, 39, "invalid type: integer `1`, expected a boolean")},
      {"rules array with a wrong element", "rules = [1, true]\n" + valid,
       at(1, 13, "invalid type: boolean `true`, expected f32")},
      {"unknown keys ignored at every level",
       "sound = \"loud\"\n[extra]\nx = [1, \"two\"]\n[rules]\nspeed = \"x\"\n" + class_w +
           "colour = 5\nauto_attack = { damage = 1, every = 2, range = 3, crit = \"x\" }\n"
           "[[abilities]]\nid = \"a\"\nname = \"A\"\nicon = \"!\"\nsound = { any = 1 }\neffects = []\n"
           "[[auras]]\nkind = \"stun\"\nname = \"S\"\nicon = \"*\"\ncolor = \"#000000\"\nglow = true\n",
       "",
       [](const Catalog& c) {
         // The [rules] section holds just the unknown key `speed`, so the rules must equal the
         // defaults, although its value is a text where the known keys take numbers and a boolean.
         EXPECT_EQ(c.rules, Rules{});
         // `crit` is dropped and the three known numbers stay, so an unknown key inside an
         // optional table doesn't make that table absent.
         EXPECT_EQ(c.classes.at(0).auto_attack, (AutoAttack{1.0f, 2.0f, 3.0f}));
         // The look is still read although its entry carries the unknown key `glow`.
         EXPECT_EQ(c.auras.size(), 1u);
       }},
      {"classes given as a table", "[classes]\nid = \"w\"\nabilities = []\n",
       at(1, 1, "invalid type: map, expected a sequence")},
      {"a class given as a string", "classes = [\"w\"]\nabilities = []\n",
       at(1, 12, "invalid type: string \"w\", expected struct ClassDef")},
      {"class abilities given as a string", "[[classes]]\nid = \"w\"\nname = \"W\"\nmax_hp = 1\nabilities = \"a\"\n",
       at(5, 13, "invalid type: string \"a\", expected a sequence")},
      {"class without max_hp", "[[classes]]\nid = \"w\"\nname = \"W\"\nabilities = [\"a\"]\nabilities2 = 1\n",
       at(1, 1, "missing field `max_hp`")},
      {"a value fault comes before a missing key", "[[classes]]\nname = 5\n",
       at(2, 8, "invalid type: integer `5`, expected a string")},
      {"the first fault in text order wins", "abilities = [1]\nclasses = [2]\n",
       at(1, 14, "invalid type: integer `1`, expected struct AbilityDef")},
      {"max_hp as a float reads like the integer", valid.substr(0, 0) + [] {
         // Works on a copy, since `valid` is shared by the other rows.
         std::string t = valid;
         // The 12 is the length of "max_hp = 100", so exactly that piece is exchanged and the line
         // count stays the same.
         t.replace(t.find("max_hp = 100"), 12, "max_hp = 100.0");
         return t;
       }(),
       "", [](const Catalog& c) { EXPECT_EQ(c, *Catalog::parse(valid)); }},
      {"class without auto attack", valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.classes.at(0).auto_attack, std::nullopt); }},
      {"auto attack without every", class_w + "auto_attack = { damage = 10, range = 3 }\n",
       at(6, 15, "missing field `every`")},
      {"auto attack as an array", ability_a("effects = []\n").insert(class_w.size(), "auto_attack = [10, 2.0, 3.0]\n"), "",
       [](const Catalog& c) { EXPECT_EQ(c.classes.at(0).auto_attack, (AutoAttack{10.0f, 2.0f, 3.0f})); }},
      {"auto attack array too short", class_w + "auto_attack = [10, 2.0]\n",
       at(6, 15, "invalid length 2, expected struct AutoAttack with 3 elements")},
      {"auto attack as a section", class_w + "[classes.auto_attack]\ndamage = 1\nevery = 2\n",
       at(6, 1, "missing field `range`")},
      {"class as an array of five", "classes = [[\"w\", \"W\", 100, [\"a\"], [1, 2, 3]]]\n" + valid.substr(class_w.size()),
       "",
       [](const Catalog& c) {
         // By position the order is id, name, max_hp, abilities, auto attack. The auto attack may
         // be left out as a key but not here: the row after this one gives four values and expects
         // a length fault.
         EXPECT_EQ(c.classes.at(0), (ClassDef{"w", "W", 100.0f, {"a"}, AutoAttack{1.0f, 2.0f, 3.0f}}));
       }},
      {"class array without its auto attack", "classes = [[\"w\", \"W\", 100, [\"a\"]]]\nabilities = []\n",
       at(1, 12, "invalid length 4, expected struct ClassDef with 5 elements")},
      {"aura look as an array", "auras = [[\"stun\", \"Stunned\", \"*\", \"#7C6BD6\"]]\n" + valid, "",
       [](const Catalog& c) {
         // The values by position are kind, name, icon and color, and all four are needed; the
         // next row leaves out the color and must fail with length 3.
         EXPECT_EQ(c.auras.at(0), (AuraLook{AuraKind::Stun, "Stunned", "*", "#7C6BD6"}));
       }},
      {"aura look array too short", "auras = [[\"stun\", \"Stunned\", \"*\"]]\n" + valid,
       at(1, 10, "invalid length 3, expected struct AuraLook with 4 elements")},
      {"aura look without color", valid + "[[auras]]\nkind = \"stun\"\nname = \"S\"\nicon = \"*\"\n",
       at(11, 1, "missing field `color`")},
      {"aura look kind capitalised", valid + "[[auras]]\nkind = \"Stun\"\n",
       at(12, 8, "unknown variant `Stun`, expected `stun`")},
      {"aura look kind as a table of an empty array",
       "auras = [{ kind = { stun = [] }, name = \"S\", icon = \"*\", color = \"#000000\" }]\n" + valid, "",
       [](const Catalog& c) { EXPECT_EQ(c.auras.at(0).kind, AuraKind::Stun); }},
      {"aura look kind as a number", "auras = [{ kind = 0 }]\n" + valid, at(1, 19, "wanted string or table")},
      {"a key given twice", "classes = []\nclasses = []\n",
       at(2, 11, "Error while parsing key-value pair: cannot redefine existing array 'classes'")},
  };
}

std::vector<Case> ability_cases() {
  const std::string none_target = "effects = []\n";
  // Rows with a target other than none also set `range = 1`, because parsing ends with validation
  // and a targeted ability without a range is refused. In a cast array the length in the message
  // leaves out the leading kind: ["channel", 3, 4] is reported as length 2, and ["channel"] as
  // length 0.
  return {
      {"only the required keys", valid, "",
       [](const Catalog& c) {
         // Starts from a default AbilityDef and fills in the three required texts, so the
         // comparison shows that reading leaves the other fields at their defaults.
         AbilityDef want;
         want.id = "a";
         want.name = "A";
         want.icon = "!";
         EXPECT_EQ(first_ability(c), want);
         // The comparison above would pass whatever the defaults were, as both sides take them
         // from the same type. The checks from here on pin the values themselves.
         EXPECT_EQ(first_ability(c).about, "");
         EXPECT_FALSE(first_ability(c).color);
         EXPECT_EQ(first_ability(c).cooldown, 0.0f);
         EXPECT_TRUE(first_ability(c).on_gcd);
         EXPECT_FALSE(first_ability(c).range);
         EXPECT_FALSE(first_ability(c).min_range);
         EXPECT_EQ(first_ability(c).target, Targeting::None);
         EXPECT_TRUE(first_ability(c).facing);
         // The member has a trailing underscore because `requires` is a keyword in C++20; the key
         // in the text is plain `requires`.
         EXPECT_TRUE(first_ability(c).requires_.empty());
         EXPECT_TRUE(first_ability(c).cast.is_instant());
       }},
      {"every key", ability_a("about = \"x\"\ncolor = \"#ff0000\"\ncooldown = 3\non_gcd = false\nrange = 5\n"
                              "min_range = 1.5\ntarget = \"ally\"\nfacing = false\n"
                              "requires = [\"enemy_target\", \"missing_health\"]\n"
                              "cast = { kind = \"channel\", seconds = 3 }\neffects = []\n"),
       "",
       [](const Catalog& c) {
         // The optional keys in this text are given values that differ from their defaults (on_gcd
         // and facing are false, for example), so a key that was read but not stored would show up
         // here.
         const AbilityDef& a = first_ability(c);
         EXPECT_EQ(a.about, "x");
         EXPECT_EQ(a.color, "#ff0000");
         EXPECT_EQ(a.cooldown, 3.0f);
         EXPECT_FALSE(a.on_gcd);
         EXPECT_EQ(a.range, 5.0f);
         EXPECT_EQ(a.min_range, 1.5f);
         EXPECT_EQ(a.target, Targeting::Ally);
         EXPECT_FALSE(a.facing);
         // The conditions keep the order of the text.
         EXPECT_EQ(a.requires_, (std::vector<Condition>{Condition::EnemyTarget, Condition::MissingHealth}));
         EXPECT_EQ(a.cast, (CastTime{CastTime::Channel{3.0f}}));
       }},
      {"the fourteen values by position read like the table",
       "abilities = [[\"a\", \"A\", \"!\", \"x\", \"#ff0000\", 3, false, 5, 1.5, \"ally\", false, "
       "[\"enemy_target\", \"missing_health\"], [\"channel\", 3], [], \"ignored\"]]\n" + class_w,
       "",
       [](const Catalog& c) {
         // The same ability written with keys serves as the expected value, so the two forms are
         // held to each other and not to a third, hand-built copy.
         const Catalog table = *Catalog::parse(ability_a(
             "about = \"x\"\ncolor = \"#ff0000\"\ncooldown = 3\non_gcd = false\nrange = 5\nmin_range = 1.5\n"
             "target = \"ally\"\nfacing = false\nrequires = [\"enemy_target\", \"missing_health\"]\n"
             "cast = { kind = \"channel\", seconds = 3 }\neffects = []\n"));
         // Compares whole catalogs, class included. The array has a fifteenth element, "ignored",
         // which must change nothing, whereas thirteen elements are a fault in the next row:
         // fourteen is a minimum, not an exact length.
         EXPECT_EQ(c, table);
       }},
      {"thirteen values by position",
       "abilities = [[\"a\", \"A\", \"!\", \"x\", \"#ff0000\", 3, false, 5, 1.5, \"ally\", false, [], "
       "[\"instant\"]]]\n" + class_w,
       at(1, 14, "invalid length 13, expected struct AbilityDef with 14 elements")},
      {"two values by position", "abilities = [[\"a\", \"A\"]]\n" + class_w,
       at(1, 14, "invalid length 2, expected struct AbilityDef with 14 elements")},
      {"an entry that is a number", "abilities = [7]\n" + class_w,
       at(1, 14, "invalid type: integer `7`, expected struct AbilityDef")},
      {"an entry that is a date", "abilities = [1979-05-27]\n" + class_w, at(1, 14, "missing field `id`")},
      {"empty effects", valid, "", [](const Catalog& c) { EXPECT_TRUE(first_ability(c).effects.empty()); }},
      {"no effects", ability_a(""), at(6, 1, "missing field `effects`")},
      {"neither id nor name", ability("icon = \"!\"\n"), at(6, 1, "missing field `id`")},
      {"integer cooldown", ability_a("cooldown = 3\n" + none_target), "",
       [](const Catalog& c) { EXPECT_EQ(first_ability(c).cooldown, 3.0f); }},
      {"target capitalised", ability_a("target = \"Enemy\"\n"),
       at(10, 10, "unknown variant `Enemy`, expected one of `none`, `enemy`, `ally`, `any`")},
      {"target as a table of an empty table", ability_a("target = { ally = {} }\nrange = 1\n" + none_target), "",
       [](const Catalog& c) { EXPECT_EQ(first_ability(c).target, Targeting::Ally); }},
      {"target as a table of an empty array", ability_a("target = { any = [] }\nrange = 1\n" + none_target), "",
       [](const Catalog& c) { EXPECT_EQ(first_ability(c).target, Targeting::Any); }},
      {"target as a section", ability_a(none_target + "range = 1\n[abilities.target.enemy]\n"), "",
       [](const Catalog& c) { EXPECT_EQ(first_ability(c).target, Targeting::Enemy); }},
      {"target as an empty table", ability_a("target = {}\n"),
       at(10, 10, "wanted exactly 1 element, found 0 elements")},
      {"target as a table of two", ability_a("target = { ally = {}, any = {} }\n"),
       at(10, 10, "wanted exactly 1 element, more than 1 element")},
      {"target table with an unknown word", ability_a("target = { foe = {} }\n"),
       at(10, 12, "unknown variant `foe`, expected one of `none`, `enemy`, `ally`, `any`")},
      {"target table holding a non-empty table", ability_a("target = { ally = { x = 1 } }\n"),
       at(10, 19, "expected empty table")},
      {"target table holding a non-empty array", ability_a("target = { ally = [1] }\n"),
       at(10, 19, "expected empty array")},
      {"target table holding a number", ability_a("target = { ally = 1 }\n"),
       at(10, 19, "expected table, found integer")},
      {"target as a number", ability_a("target = 2\n"), at(10, 10, "wanted string or table")},
      {"a condition given twice", ability_a("requires = [\"missing_health\", \"missing_health\"]\n" + none_target),
       "",
       [](const Catalog& c) {
         // Conditions are a list, not a set: a repeated one is kept twice and is no fault.
         EXPECT_EQ(first_ability(c).requires_,
                   (std::vector<Condition>{Condition::MissingHealth, Condition::MissingHealth}));
       }},
      {"requires as a single text", ability_a("requires = \"missing_health\"\n"),
       at(10, 12, "invalid type: string \"missing_health\", expected a sequence")},
      {"an unknown condition", ability_a("requires = [\"hurt\"]\n"),
       at(10, 13, "unknown variant `hurt`, expected `enemy_target` or `missing_health`")},
      {"cast as a text", ability_a("cast = \"instant\"\n"),
       at(10, 8, "invalid type: string \"instant\", expected internally tagged enum CastTime")},
      {"cast as a number", ability_a("cast = 3\n"),
       at(10, 8, "invalid type: integer `3`, expected internally tagged enum CastTime")},
      {"cast as an empty table", ability_a("cast = {}\n"), at(10, 8, "missing field `kind`")},
      {"cast as a date", ability_a("cast = 1979-05-27\n"), at(10, 8, "missing field `kind`")},
      {"cast kind as a number", ability_a("cast = { kind = 1 }\n"),
       at(10, 17, "invalid type: integer `1`, expected variant identifier")},
      {"cast kind unknown", ability_a("cast = { kind = \"slow\" }\n"),
       at(10, 17, "unknown variant `slow`, expected `instant` or `channel`")},
      {"a channel without seconds", ability_a("cast = { kind = \"channel\" }\n"),
       at(10, 8, "missing field `seconds`")},
      {"a channel of integer seconds", ability_a("cast = { seconds = 3, kind = \"channel\" }\n" + none_target), "",
       [](const Catalog& c) { EXPECT_EQ(first_ability(c).cast, (CastTime{CastTime::Channel{3.0f}})); }},
      {"an instant cast with seconds", ability_a("cast = { kind = \"instant\", seconds = \"x\" }\n" + none_target),
       "", [](const Catalog& c) { EXPECT_TRUE(first_ability(c).cast.is_instant()); }},
      {"a channel array", ability_a("cast = [\"channel\", 3]\n" + none_target), "",
       [](const Catalog& c) { EXPECT_EQ(first_ability(c).cast, (CastTime{CastTime::Channel{3.0f}})); }},
      {"an empty cast array", ability_a("cast = []\n"), at(10, 8, "missing field `kind`")},
      {"a channel array without seconds", ability_a("cast = [\"channel\"]\n"),
       at(10, 8, "invalid length 0, expected struct variant CastTime::Channel with 1 element")},
      {"a channel array too long", ability_a("cast = [\"channel\", 3, 4]\n"),
       at(10, 8, "invalid length 2, expected 1 element in sequence")},
      {"an instant array with a value", ability_a("cast = [\"instant\", 1]\n"),
       at(10, 8, "invalid length 1, expected 0 elements in sequence")},
      {"channel seconds as a text", ability_a("cast = { kind = \"channel\", seconds = \"3\" }\n"),
       at(10, 38, "invalid type: string \"3\", expected f32")},
      {"a channel of 0 s reads, then fails validation", ability_a("cast = [\"channel\", 0]\n" + none_target),
       "a: a channel needs seconds above 0"},
      {"an unknown key with any value", ability_a("sound = [1, { x = \"y\" }]\n" + none_target), "",
       [](const Catalog& c) { EXPECT_EQ(c, *Catalog::parse(valid)); }},
      {"on_gcd as a text", ability_a("on_gcd = \"no\"\n"),
       at(10, 10, "invalid type: string \"no\", expected a boolean")},
      {"range as a text", ability_a("range = \"far\"\n"), at(10, 9, "invalid type: string \"far\", expected f32")},
      {"color as a number", ability_a("color = 0xFF0000\n"),
       at(10, 9, "invalid type: integer `16711680`, expected a string")},
      {"a value fault comes before missing keys", ability("cooldown = \"x\"\n"),
       at(7, 12, "invalid type: string \"x\", expected f32")},
  };
}

std::vector<Case> effect_cases() {
  // In an effect array the first element is the type and is not counted in the reported length, so
  // ["aura", "stun"] has length 1. The receiver and aura words follow stricter rules than an
  // ability's `target`: `{ caster = [] }` is refused here, while `{ any = [] }` reads there, and
  // the messages for a number differ as well.
  return {
      {"damage to the caster", effect("{ type = \"damage\", amount = 25, to = \"caster\" }"), "",
       [](const Catalog& c) { EXPECT_EQ(effect_as<Effect::Damage>(c), (Effect::Damage{25.0f, Who::Caster})); }},
      {"damage goes to the target by default", effect("{ type = \"damage\", amount = 25 }"), "",
       [](const Catalog& c) { EXPECT_EQ(effect_as<Effect::Damage>(c), (Effect::Damage{25.0f, Who::Target})); }},
      {"type anywhere in the table", effect("{ amount = 2.5, percent = true, type = \"heal\" }"), "",
       [](const Catalog& c) {
         // `type` comes last in this table, so the reader can't rely on meeting it first. The row
         // with amount "x" and type "poison" shows the other side of this: the unknown type is
         // reported although the bad amount stands before it.
         EXPECT_EQ(effect_as<Effect::Heal>(c), (Effect::Heal{2.5f, true, Who::Target}));
       }},
      {"heal with only an amount", effect("{ type = \"heal\", amount = 30 }"), "",
       [](const Catalog& c) { EXPECT_EQ(effect_as<Effect::Heal>(c), (Effect::Heal{30.0f, false, Who::Target})); }},
      {"aura", effect("{ type = \"aura\", aura = \"stun\", seconds = 2, to = { caster = {} } }"), "",
       [](const Catalog& c) {
         // `{ caster = {} }` is the table form of the word "caster" and must give the same
         // receiver.
         EXPECT_EQ(effect_as<Effect::Aura>(c), (Effect::Aura{AuraKind::Stun, 2.0f, Who::Caster}));
       }},
      {"a charge ignores to", effect("{ type = \"charge\", speed = 28, stop = 1.5, to = \"nobody\" }"), "",
       [](const Catalog& c) { EXPECT_EQ(effect_as<Effect::Charge>(c), (Effect::Charge{28.0f, 1.5f})); }},
      {"effect keys in a section of their own",
       ability_a("[[abilities.effects]]\ntype = \"damage\"\namount = -4\n"), "",
       [](const Catalog& c) { EXPECT_EQ(effect_as<Effect::Damage>(c), (Effect::Damage{-4.0f, Who::Target})); }},
      {"no type", effect("{ amount = 1 }"), at(10, 12, "missing field `type`")},
      {"type capitalised", effect("{ type = \"Damage\", amount = 1 }"),
       at(10, 21, "unknown variant `Damage`, expected one of `damage`, `heal`, `aura`, `charge`")},
      {"type not a string", effect("{ type = 0, amount = 1 }"),
       at(10, 21, "invalid type: integer `0`, expected variant identifier")},
      {"the type is read before the other keys", effect("{ amount = \"x\", type = \"poison\" }"),
       at(10, 35, "unknown variant `poison`, expected one of `damage`, `heal`, `aura`, `charge`")},
      {"an entry that is a number", effect("5"),
       at(10, 12, "invalid type: integer `5`, expected internally tagged enum Effect")},
      {"an entry that is a word", effect("\"damage\""),
       at(10, 12, "invalid type: string \"damage\", expected internally tagged enum Effect")},
      {"damage without amount", effect("{ type = \"damage\" }"), at(10, 12, "missing field `amount`")},
      {"aura without aura", effect("{ type = \"aura\", seconds = 2 }"), at(10, 12, "missing field `aura`")},
      {"aura without aura or seconds", effect("{ type = \"aura\" }"), at(10, 12, "missing field `aura`")},
      {"aura without seconds", effect("{ type = \"aura\", aura = \"stun\" }"),
       at(10, 12, "missing field `seconds`")},
      {"charge without speed or stop", effect("{ type = \"charge\" }"), at(10, 12, "missing field `speed`")},
      {"charge without stop", effect("{ type = \"charge\", speed = 1 }"), at(10, 12, "missing field `stop`")},
      {"amount as a text", effect("{ type = \"damage\", amount = \"x\" }"),
       at(10, 40, "invalid type: string \"x\", expected f32")},
      {"percent as a number", effect("{ type = \"heal\", amount = 1, percent = 1 }"),
       at(10, 51, "invalid type: integer `1`, expected a boolean")},
      {"an unknown receiver", effect("{ type = \"damage\", amount = 1, to = \"self\" }"),
       at(10, 48, "unknown variant `self`, expected `target` or `caster`")},
      {"an unknown aura", effect("{ type = \"aura\", aura = \"root\", seconds = 1 }"),
       at(10, 36, "unknown variant `root`, expected `stun`")},
      {"a receiver that is a number", effect("{ type = \"damage\", amount = 1, to = 1 }"),
       at(10, 48, "invalid type: integer `1`, expected string or map")},
      {"a receiver that is an empty table", effect("{ type = \"damage\", amount = 1, to = {} }"),
       at(10, 48, "invalid value: map, expected map with a single key")},
      {"a receiver table of two", effect("{ type = \"damage\", amount = 1, to = { caster = {}, target = {} } }"),
       at(10, 48, "invalid value: map, expected map with a single key")},
      {"a receiver table with an unknown word", effect("{ type = \"damage\", amount = 1, to = { me = {} } }"),
       at(10, 50, "unknown variant `me`, expected `target` or `caster`")},
      {"a receiver table holding an empty array",
       effect("{ type = \"damage\", amount = 1, to = { caster = [] } }"),
       at(10, 59, "invalid type: sequence, expected unit")},
      {"an aura kind that is a list", effect("{ type = \"aura\", aura = [\"stun\"], seconds = 1 }"),
       at(10, 36, "invalid type: sequence, expected string or map")},
      {"heal by position", effect("[\"heal\", 30]"), "",
       [](const Catalog& c) { EXPECT_EQ(effect_as<Effect::Heal>(c), (Effect::Heal{30.0f, false, Who::Target})); }},
      {"aura by position", effect("[\"aura\", \"stun\", 2, \"caster\"]"), "",
       [](const Catalog& c) {
         // After the type the order is aura kind, seconds, receiver. Trailing values that have a
         // default may be left off, as in ["heal", 30], but the ones without a default may not.
         EXPECT_EQ(effect_as<Effect::Aura>(c), (Effect::Aura{AuraKind::Stun, 2.0f, Who::Caster}));
       }},
      {"an empty array", effect("[]"), at(10, 12, "missing field `type`")},
      {"damage array without amount", effect("[\"damage\"]"),
       at(10, 12, "invalid length 0, expected struct variant Effect::Damage with 2 elements")},
      {"heal array without amount", effect("[\"heal\"]"),
       at(10, 12, "invalid length 0, expected struct variant Effect::Heal with 3 elements")},
      {"aura array without seconds", effect("[\"aura\", \"stun\"]"),
       at(10, 12, "invalid length 1, expected struct variant Effect::Aura with 3 elements")},
      {"charge array without stop", effect("[\"charge\", 28]"),
       at(10, 12, "invalid length 1, expected struct variant Effect::Charge with 2 elements")},
      {"charge array too long", effect("[\"charge\", 28, 1.5, \"caster\"]"),
       at(10, 12, "invalid length 3, expected 2 elements in sequence")},
      {"damage array too long", effect("[\"damage\", 1, \"caster\", 0]"),
       at(10, 12, "invalid length 3, expected 2 elements in sequence")},
      {"the second effect's fault", effect("{ type = \"damage\", amount = 1 }, { type = \"heal\" }"),
       at(10, 45, "missing field `amount`")},
  };
}

// Parses each text and holds the result to its row: an expected fault must match the error's first
// line, and an empty fault means that the text must read and then pass the row's check. A failed
// ASSERT returns from here, so the rows after it are not run.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the row's name to failures reported inside this pass of the loop, including those
    // raised within `check`.
    SCOPED_TRACE(c.name);
    // `read` outlives the call of check below, which the references handed out by first_ability
    // and effect_as depend on.
    const tl::expected<Catalog, std::string> read = Catalog::parse(c.text);
    if (c.fault.empty()) {
      // Must be an ASSERT: going on would dereference a result that holds an error. The error text
      // is printed so that the reason can be seen.
      ASSERT_TRUE(read.has_value()) << read.error();
      c.check(*read);
    } else {
      ASSERT_FALSE(read.has_value());
      // A positioned error goes on with the quoted line and the marker, which are cut off here. A
      // validation message has no line break; find then gives npos, and substr returns the whole
      // message. The full error is still printed on a mismatch.
      EXPECT_EQ(read.error().substr(0, read.error().find('\n')), c.fault) << read.error();
    }
  }
}

// The three tables are separate tests, so a row that stops one of them leaves the other two
// running.
TEST(CatalogText, TopLevelRulesClassesAndAuraLooks) { run(top_level_cases()); }
TEST(CatalogText, AbilityEntries) { run(ability_cases()); }
TEST(CatalogText, EffectEntries) { run(effect_cases()); }

// The tables compare first lines, so the quoted source line and the carets below it are pinned
// here in full.
TEST(CatalogText, FaultQuotesTheLineAndMarksTheValue) {
  // The text has no classes either, but the bad value is reported before the missing field.
  const auto read = Catalog::parse("[rules]\ngcd = \"fast\"\n");
  ASSERT_FALSE(read);
  // The value starts in column 7 and is six characters long with its quotes, hence six carets, the
  // first of them below the opening quote.
  EXPECT_EQ(read.error(),
            "line 2, column 7: invalid type: string \"fast\", expected f32\n"
            "  2 | gcd = \"fast\"\n"
            "    |       ^^^^^^");
}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

AbilityDef targeted(std::string id) {
  // An ability that passes validation as it is. It is aimed at an enemy so that it needs a range,
  // which lets a row break it by taking the range away.
  AbilityDef a;
  a.id = std::move(id);
  a.name = "N";
  a.icon = "!";
  a.target = Targeting::Enemy;
  a.range = 3.0f;
  return a;
}

// One valid class "w" with ability "a", one valid look.
Catalog good() {
  // The starting point for the validation and lookup tests. The parts depend on each other: the
  // class names ability "a", so an ability with that id must be in the list.
  Catalog c;
  c.classes.push_back(ClassDef{"w", "W", 100.0f, {"a"}, std::nullopt});
  c.abilities.push_back(targeted("a"));
  c.auras.push_back(AuraLook{AuraKind::Stun, "Stunned", "*", "#7C6BD6"});
  return c;
}

// Pins the order of the checks as well as their messages. A row with two or more faults expects
// the message of the check that comes first: the presence of classes, then each class in turn,
// then the aura looks, then each ability in turn. Moving a check in validate() can fail a row
// though each check alone still works.
TEST(CatalogValidate, ChecksInOrderWithTheirMessages) {
  // NaN compares false with every number, so a check written as "max_hp <= 0" would let it
  // through. The rows that use it require a refusal.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Check {
    std::string name;
    // Changes a fresh good() catalog in place.
    std::function<void(Catalog&)> spoil;
    std::string message;  // empty: still valid
  };
  // Rows built with [&] need it for the local `nan`; the others capture nothing.
  const std::vector<Check> checks = {
      {"valid as built", [](Catalog&) {}, ""},
      {"no classes, whatever else is wrong",
       [](Catalog& c) {
         // Three faults at once: no classes, a bad look colour and an ability without a range.
         // Only the first may be reported.
         c.classes.clear();
         c.auras[0].color = "red";
         c.abilities[0].range.reset();
       },
       "no classes"},
      {"max_hp 0 before nine abilities",
       [](Catalog& c) {
         // Breaks two rules of the same class. The health check comes before the count of
         // abilities, so the nine entries go unmentioned.
         c.classes[0].max_hp = 0.0f;
         c.classes[0].abilities.assign(9, "a");
       },
       "class w: max_hp must be above 0"},
      {"negative max_hp", [](Catalog& c) { c.classes[0].max_hp = -1.0f; }, "class w: max_hp must be above 0"},
      {"NaN max_hp", [&](Catalog& c) { c.classes[0].max_hp = nan; }, "class w: max_hp must be above 0"},
      {"no abilities", [](Catalog& c) { c.classes[0].abilities.clear(); }, "class w: 1 to 8 abilities"},
      {"nine abilities", [](Catalog& c) { c.classes[0].abilities.assign(9, "a"); }, "class w: 1 to 8 abilities"},
      {"eight abilities", [](Catalog& c) { c.classes[0].abilities.assign(8, "a"); }, ""},
      {"an unknown ability",
       [](Catalog& c) { c.classes[0].abilities = {"a", "zap", "b"}; },
       "class w: no ability \"zap\""},
      {"ids compare with their case", [](Catalog& c) { c.classes[0].abilities = {"A"}; },
       "class w: no ability \"A\""},
      {"all checks of one class before the next class",
       [](Catalog& c) {
         // Class w fails on its unknown ability and class v on its health. The health rule comes
         // earlier within a class, so the result shows that the checks run class by class and not
         // rule by rule.
         c.classes[0].abilities = {"zap"};
         c.classes.push_back(ClassDef{"v", "V", 0.0f, {"a"}, std::nullopt});
       },
       "class w: no ability \"zap\""},
      {"classes before aura looks",
       [](Catalog& c) {
         // The look is broken first and the class second, yet the class is reported: the order of
         // the checks counts, not the order of the changes.
         c.auras[0].color = "red";
         c.classes.push_back(ClassDef{"v", "V", 0.0f, {"a"}, std::nullopt});
       },
       "class v: max_hp must be above 0"},
      {"aura looks before abilities",
       [](Catalog& c) {
         // Five hex digits where six are needed. The ability's colour is bad as well, and the
         // look's message must win.
         c.auras[0].color = "#7C6BD";
         c.abilities[0].color = "red";
       },
       "aura Stunned: color must be like \"#7C6BD6\""},
      {"a bad ability colour", [](Catalog& c) { c.abilities[0].color = "#FFE08"; },
       "a: color must be like \"#FFE08A\""},
      {"colour before channel before range",
       [](Catalog& c) {
         // One ability with all three faults, colour, channel and range. The next row drops the
         // colour fault, so between them the two rows fix the whole order.
         c.abilities[0].color = "red";
         c.abilities[0].cast = CastTime{CastTime::Channel{0.0f}};
         c.abilities[0].range.reset();
       },
       "a: color must be like \"#FFE08A\""},
      {"channel before range",
       [](Catalog& c) {
         c.abilities[0].cast = CastTime{CastTime::Channel{-1.0f}};
         c.abilities[0].range.reset();
       },
       "a: a channel needs seconds above 0"},
      {"a NaN channel", [&](Catalog& c) { c.abilities[0].cast = CastTime{CastTime::Channel{nan}}; },
       "a: a channel needs seconds above 0"},
      {"all checks of one ability before the next",
       [](Catalog& c) {
         // Ability "a" fails the range check, the last one for an ability, while "b" fails the
         // colour check, the first one. Reporting "a" shows that an ability is checked to its end
         // before the next.
         c.abilities[0].range.reset();
         c.abilities.push_back(targeted("b"));
         c.abilities[1].color = "red";
       },
       "a: a targeted ability needs a range"},
      {"min_range without range",
       [](Catalog& c) {
         // A minimum range doesn't stand in for the range itself.
         c.abilities[0].range.reset();
         c.abilities[0].min_range = 1.0f;
       },
       "a: a targeted ability needs a range"},
      {"untargeted needs no range",
       [](Catalog& c) {
         // The range is demanded because of the target: with target none its absence is no fault.
         c.abilities[0].range.reset();
         c.abilities[0].target = Targeting::None;
       },
       ""},
      {"a look's colour is not needed by abilities", [](Catalog& c) { c.abilities[0].color = "#abcdef"; }, ""},
      {"what is not checked",
       [](Catalog& c) {
         // Lists what validation lets through, so that a new rule which would refuse existing
         // catalogs fails here. The same ability may fill two slots, and ids may repeat among
         // abilities and among classes.
         c.classes[0].abilities = {"a", "a"};
         c.abilities.push_back(targeted("a"));
         // No class uses this ability, which is accepted too.
         c.abilities.push_back(targeted("lonely"));
         // Entry 1 is the second "a". Its numbers are not checked: a negative cooldown, and a
         // minimum range of 9 above a range of -1.
         c.abilities[1].cooldown = -5.0f;
         c.abilities[1].min_range = 9.0f;
         c.abilities[1].range = -1.0f;
         c.abilities[2].target = Targeting::None;
         // A negative heal on an untargeted ability. The amount of an effect has no limits in
         // validation.
         c.abilities[2].effects.push_back(Effect{Effect::Heal{-3.0f, true, Who::Caster}});
         // Adds a copy of an element of the same vector; the standard library requires push_back
         // to handle this even when the storage has to grow.
         c.classes.push_back(c.classes[0]);
       },
       ""},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.name);
    // A new catalog for each row, so that the changes of one don't carry over to the next.
    Catalog c = good();
    check.spoil(c);
    // A local result that hides the text constant `valid` for the rest of the loop.
    const auto valid = c.validate();
    if (check.message.empty()) {
      EXPECT_TRUE(valid.has_value()) << valid.error();
    } else {
      // An ASSERT here, since error() may not be read from a result that holds success.
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error(), check.message);
    }
  }
}

TEST(CatalogRead, NonFiniteNumbersAreRefusedAsTheSettingsRefuseThem) {
  // Wherever a number stands: a plain field, a channel's seconds inside a
  // tagged table, an effect's buffered amount, an optional range.
  const struct {
    std::string text;
    // Looked for anywhere in the error, so it may be a part of a line. The last row uses this and
    // gives just the end of the message, leaving the position open.
    std::string first_line;
  } cases[] = {
      {[] {
         // The copy is changed, not the shared text. replace() returns a reference to `t`, but the
         // lambda's deduced return type is a plain std::string, so a copy leaves the lambda and
         // nothing refers to the dead local.
         std::string t = valid;
         return t.replace(t.find("max_hp = 100"), 12, "max_hp = nan");
       }(),
       "line 4, column 10: invalid value: floating point `nan`, expected a finite f32"},
      {ability_a("cast = { kind = \"channel\", seconds = -nan }\neffects = []\n"),
       "line 10, column 38: invalid value: floating point `nan`, expected a finite f32"},
      {ability_a("range = inf\neffects = []\n"),
       "line 10, column 9: invalid value: floating point `inf`, expected a finite f32"},
      {ability_a("effects = [{ type = \"damage\", amount = -inf }]\n"), "expected a finite f32"},
  };
  // TOML itself allows `nan` and `inf` as numbers, so these texts are well formed and the refusal
  // has to come from reading the fields. The sign of a NaN is not shown: `-nan` is reported as
  // `nan`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = Catalog::parse(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(c.first_line), std::string::npos) << read.error();
  }
}

// ---------------------------------------------------------------------------
// The built-in catalog
// ---------------------------------------------------------------------------

std::string read_file(const std::string& path) {
  // Binary mode keeps the line endings as they are on disk, which the exact comparison with the
  // built-in text needs. If the file can't be opened, the result is an empty string and not an
  // error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ties the built-in text to the file on disk byte for byte, so even a changed comment or line
// ending in one of them alone fails.
TEST(BuiltinCatalog, IsTheShippedFile) {
  const std::string shipped = read_file(std::string(KEELBRAND_SOURCE_DIR) + "/config/combat.toml");
  // Catches a file that is missing or can't be read, which read_file gives back as an empty text,
  // before the comparisons below turn it into a confusing mismatch.
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(Catalog::builtin_text(), shipped);
  EXPECT_EQ(shipped.substr(0, shipped.find('\n')),
            "# Classes and abilities. The server reads this file, reloads it when it");
  // Parsing also validates, so this shows that the file passes the checks that are made on a
  // catalog text.
  const auto again = Catalog::parse(shipped);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Catalog::builtin());
}

// The expected values are written out by hand. A change of balance in the shipped file has to be
// repeated here, which makes it a deliberate step.
TEST(BuiltinCatalog, Numbers) {
  const Catalog c = Catalog::builtin();
  EXPECT_EQ(c.rules, (Rules{1.0f, 10.0f, true, 120.0f}));

  // The sizes are asserted before elements are indexed, because operator[] on a vector doesn't
  // check its range.
  ASSERT_EQ(c.classes.size(), 1u);
  // The order of the ability ids is the order of the slots: "strike" is slot 0 and "grit" slot 3,
  // which the lookup test below counts on.
  EXPECT_EQ(c.classes[0], (ClassDef{"warrior", "Warrior", 100.0f, {"strike", "charge", "stun", "grit"},
                                    AutoAttack{10.0f, 2.0f, 3.0f}}));

  // Sets the texts and leaves the other fields at their defaults. What is not set after a call is
  // therefore expected to be the default in the file too, such as strike's cooldown of 0.
  const auto make = [](std::string id, std::string name, std::string icon, std::string about) {
    AbilityDef a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.icon = std::move(icon);
    a.about = std::move(about);
    return a;
  };
  AbilityDef strike = make("strike", "Strike", "\u00D7", "Hit your target for 25 damage.");
  strike.range = 3.0f;
  strike.target = Targeting::Enemy;
  strike.effects = {Effect{Effect::Damage{25.0f, Who::Target}}};

  // The 8 to 25 m in the description are plain text, not derived from the fields. They agree with
  // min_range and range below, and have to be changed together with them.
  AbilityDef charge = make("charge", "Charge", "\u00BB", "Rush to your target (8\u201325 m) and start attacking.");
  charge.cooldown = 3.0f;
  charge.range = 25.0f;
  charge.min_range = 8.0f;
  charge.target = Targeting::Enemy;
  charge.effects = {Effect{Effect::Charge{28.0f, 1.5f}}};

  AbilityDef stun = make("stun", "Stun", "\u2605", "Stun your target for 2 s.");
  stun.cooldown = 20.0f;
  stun.range = 3.0f;
  stun.target = Targeting::Enemy;
  stun.effects = {Effect{Effect::Aura{AuraKind::Stun, 2.0f, Who::Target}}};

  AbilityDef grit = make("grit", "Grit", "\u2665", "Heal 30% of your health over 3 s. Moving cancels it.");
  grit.cooldown = 45.0f;
  // The description's numbers are split over two fields: the 3 s are the length of the channel,
  // and the 30% is the heal's amount with its percent flag set.
  grit.cast = CastTime{CastTime::Channel{3.0f}};
  grit.requires_ = {Condition::MissingHealth};
  // Grit heals its caster and keeps target none, which is why it passes validation without a
  // range.
  grit.effects = {Effect{Effect::Heal{30.0f, true, Who::Caster}}};

  ASSERT_EQ(c.abilities.size(), 4u);
  EXPECT_EQ(c.abilities[0], strike);
  EXPECT_EQ(c.abilities[1], charge);
  EXPECT_EQ(c.abilities[2], stun);
  EXPECT_EQ(c.abilities[3], grit);
  // Ability 1 has a Charge effect and ability 0 just a Damage effect; both answers are checked so
  // that a constant result can't pass.
  EXPECT_TRUE(c.abilities[1].is_charge());
  EXPECT_FALSE(c.abilities[0].is_charge());

  ASSERT_EQ(c.auras.size(), 1u);
  EXPECT_EQ(c.auras[0], (AuraLook{AuraKind::Stun, "Stunned", "\u2605", "#7C6BD6"}));
}

// ---------------------------------------------------------------------------
// Lookups, colours, equality
// ---------------------------------------------------------------------------

TEST(CatalogLookup, ClassSlotAbility) {
  const Catalog c = Catalog::builtin();
  // An id is matched with its case, and an unknown or empty one gives nullopt, not index 0, which
  // is a real class.
  EXPECT_EQ(c.class_index("warrior"), 0u);
  EXPECT_EQ(c.class_index("Warrior"), std::nullopt);
  EXPECT_EQ(c.class_index(""), std::nullopt);

  // The arguments are the class index and then the slot, both from 0. ASSERT guards the
  // dereference in the next line.
  ASSERT_NE(c.slot(0, 3), nullptr);
  EXPECT_EQ(c.slot(0, 3)->id, "grit");
  // Compares addresses: the lookup hands out the catalog's own entry, not a copy. Such a pointer
  // stops being good when the catalog is destroyed or its ability list reallocates.
  EXPECT_EQ(c.slot(0, 3), &c.abilities[3]) << "a reference into the catalog";
  // The one class has four slots, 0 to 3, so 4 is the first number past the end.
  EXPECT_EQ(c.slot(0, 4), nullptr);
  EXPECT_EQ(c.slot(1, 0), nullptr);
  // The largest index there is: a bounds check that adds 1 to it would wrap round to 0 and let it
  // pass.
  EXPECT_EQ(c.slot(std::numeric_limits<std::size_t>::max(), 0), nullptr);

  EXPECT_EQ(c.ability("stun"), &c.abilities[2]);
  EXPECT_EQ(c.ability("STUN"), nullptr);
}

TEST(CatalogLookup, FirstOfSharedIdsWins) {
  Catalog c = good();
  // Shares the id "w" but differs in name and health.
  c.classes.push_back(ClassDef{"w", "Second", 1.0f, {"a"}, std::nullopt});
  c.abilities.push_back(targeted("a"));
  c.abilities[1].name = "Second";
  c.classes[0].abilities = {"a", "a"};
  // Shared ids pass validation, so the lookups need a fixed answer for them: the entry that comes
  // first.
  ASSERT_TRUE(c.validate());
  EXPECT_EQ(c.class_index("w"), 0u);
  EXPECT_EQ(c.ability("a"), &c.abilities[0]);
  // Slot 1 names "a" just as slot 0 does. A slot is resolved by the id it holds, not by its
  // number, so both lead to the first ability "a" and not to the one at index 1.
  EXPECT_EQ(c.slot(0, 1), &c.abilities[0]);
  // A slot whose id no ability has (only possible in an unvalidated catalog).
  c.classes[0].abilities = {"gone"};
  // The class and the slot exist but the id leads nowhere, so the result is null. A caller has to
  // test for null even when both indices are in range.
  EXPECT_EQ(c.slot(0, 0), nullptr);
}

TEST(CatalogLookup, AuraLookFallsBack) {
  Catalog c = good();
  c.auras[0].name = "Dazed";
  // A look given by the catalog comes before the fallback.
  EXPECT_EQ(c.aura_look(AuraKind::Stun).name, "Dazed");
  c.auras.clear();
  // With no look listed, a usable one is still returned. Its icon is "!", unlike the star in the
  // built-in catalog, so the two sources can be told apart.
  EXPECT_EQ(c.aura_look(AuraKind::Stun), (AuraLook{AuraKind::Stun, "Stunned", "!", "#7C6BD6"}));
  // Three spellings exist side by side: "Stun" is the text form, `stun` the word in a catalog, and
  // "Stunned" the name in the fallback look.
  EXPECT_EQ(text_form(AuraKind::Stun), "Stun");
}

// A colour is a # and exactly six hex digits in either case, with nothing before or after them.
TEST(Colours, ParseHexAndRgb) {
  // Two of the refused texts, "#+7C6BD" and "# 7C6BD", have the right length but a sign or a space
  // in the first digit's place, which number parsers such as strtoul would accept. The text with a
  // zero byte is built with its length of 8, because a constructor from a plain literal would stop
  // at that byte.
  const struct {
    std::string text;
    // Empty braces in a row make this nullopt: the text must be refused. That differs from black,
    // whose value is 0.
    std::optional<uint32_t> value;
  } cases[] = {
      {"#7C6BD6", 0x7C6BD6},  {"#7c6bd6", 0x7C6BD6}, {"#FFE08A", 0xFFE08A}, {"#000000", 0},
      {"#ffffff", 0xFFFFFF},  {"#aBcDeF", 0xABCDEF}, {"7C6BD6", {}},        {"#7C6BD", {}},
      {"#7C6BD6 ", {}},       {"#7C6BDG", {}},       {"", {}},              {"#", {}},
      {"#+7C6BD", {}},        {"# 7C6BD", {}},       {"#7C6BD6D6", {}},     {"x7C6BD6", {}},
      {std::string("#7C6B\0D6", 8), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex(c.text), c.value);
    const AuraLook look{AuraKind::Stun, "S", "*", c.text};
    // rgb() has no way to report a bad text and falls back to 0x7C6BD6, so the refused rows expect
    // that number here.
    EXPECT_EQ(look.rgb(), c.value.value_or(0x7C6BD6));
  }
}

TEST(CatalogEquality, ByValue) {
  const Catalog a = Catalog::builtin();
  Catalog b = a;
  EXPECT_EQ(a, b);

  // Texts that differ only by how values are written, or by ignored keys.
  std::string text(Catalog::builtin_text());
  // Each replacement needs the shipped text to hold exactly this spelling. If the file changes,
  // find gives npos and replace throws std::out_of_range, which fails the test.
  text.replace(text.find("every = 2.0"), 11, "every = 2");
  text += "\n[server]\nmotd = \"hi\"\n";
  // The new line `level = 3` follows max_hp directly and so lands inside the class entry, as an
  // unknown key there; [server] above is an unknown table at the root.
  text.replace(text.find("max_hp = 100"), 12, "max_hp = 100.0\nlevel = 3");
  EXPECT_EQ(*Catalog::parse(text), a);

  // The amount and the percent flag stay as they were and just the receiver changes, so equality
  // has to reach into the fields of an effect. From here on, `b` is set back to `a` before each
  // change, so that one difference is tested at a time.
  b.abilities[3].effects[0] = Effect{Effect::Heal{30.0f, true, Who::Target}};
  EXPECT_NE(a, b);
  b = a;
  // The stun ability has no min_range. A minimum of 0 is a value that is present, and an optional
  // that holds something differs from an empty one.
  b.abilities[2].min_range = 0.0f;  // absent equals only absent
  EXPECT_NE(a, b);
  b = a;
  b.abilities[3].cast = CastTime{CastTime::Channel{3.5f}};
  EXPECT_NE(a, b);
  b = a;
  b.classes[0].abilities.pop_back();
  EXPECT_NE(a, b);
  b = a;
  // The same colour as a number, since hex digits are read in either case, but a different text.
  b.auras[0].color = "#7c6bd6";  // texts compare byte for byte
  EXPECT_NE(a, b);

  // A number that is not a number equals nothing, itself included.
  b = a;
  b.rules.gcd = std::numeric_limits<float>::quiet_NaN();
  // The copy holds the same values as `b` and is still unequal, because the numbers are compared
  // as floats and not as bytes. A catalog with such a number would look changed on each
  // comparison; reading a text can't produce one, as non-finite numbers are refused.
  const Catalog c = b;
  EXPECT_NE(b, c);
}

TEST(CatalogEquality, CopiesShareNothing) {
  const Catalog a = Catalog::builtin();
  Catalog b = a;
  // Changes the copy both in a nested list and in a string. If either were shared with `a`, the
  // comparison with the built-in catalog below would fail.
  b.abilities[0].effects.clear();
  b.abilities[0].name += "!";
  AbilityDef copy = a.abilities[1].clone();
  // Charge has no requirements, so this one entry is what sets the clone apart from its source.
  copy.requires_.push_back(Condition::EnemyTarget);
  EXPECT_EQ(a, Catalog::builtin());
  EXPECT_NE(copy, a.abilities[1]);
}

}  // namespace
}  // namespace combat
