/*
 * Pins what the reader returns, and mostly the exact wording of its faults, by feeding it small
 * TOML texts. The usual path is parse, which gives a table or a Fault, then a from_toml, which
 * turns a node into a value or a Fault; read_text joins the two and returns the fault already
 * rendered with its place. The records below show how a from_toml is built: bind locals to keys,
 * call read(), and hand the value out only on success. The later tests go below the records, to
 * single values, words, fixed arrays and texts refused during parsing.
 */
#include "base/toml_reader.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

namespace {

using toml_reader::Done;
using toml_reader::Fault;
using toml_reader::Read;
using toml_reader::Record;

// Small records in the shapes the configuration files use: required and
// defaulted fields, a nested record that may be written as an array, lists,
// options, and a record whose every field has a default.
struct Swing {
  float damage = 0;
  float every = 0;
  float range = 0;
  // The order of the calls is part of the format: a Swing written as an array fills its fields in
  // this order, so [10, 2.0, 3] gives damage 10, every 2 and range 3. The lambda copies the local
  // after read() has succeeded; on a fault, map passes the fault on and the half-filled value is
  // dropped.
  static Read<Swing> from_toml(const toml::node& value) {
    Swing s;
    return Record(value, "struct Swing")
        .required("damage", s.damage)
        .required("every", s.every)
        .required("range", s.range)
        .read()
        .map([&] { return s; });
  }
};

// With no required field, an empty table is a complete Knobs, and so is a short array: [2] sets
// gcd and leaves the other two at the defaults written here.
struct Knobs {
  float gcd = 1.0f;
  bool refund = true;
  float arc = 120.0f;
  static Read<Knobs> from_toml(const toml::node& value) {
    Knobs k;
    return Record(value, "struct Knobs")
        .field("gcd", k.gcd)
        .field("refund", k.refund)
        .field("arc", k.arc)
        .read()
        .map([&] { return k; });
  }
};

struct Sheet {
  std::string id;
  float hp = 0;
  bool on = true;
  std::vector<std::string> list;
  // An empty optional means the key was absent; a key that is present with the wrong type is still
  // a fault, as `range = "far"` shows.
  std::optional<float> range;
  std::optional<Swing> swing;
  Knobs knobs;
  uint16_t port = 5000;
  float finite = 0;
  // `finite` names a reader of its own because read_f32 lets nan and infinities through and turns
  // 1e300 into infinity, while read_finite_f32 refuses all of them. A new field that must not hold
  // such values has to pass that reader too.
  static Read<Sheet> from_toml(const toml::node& value) {
    Sheet s;
    return Record(value, "struct Sheet")
        .required("id", s.id)
        .required("hp", s.hp)
        .field("on", s.on)
        .field("list", s.list)
        .field("range", s.range)
        .optional("swing", s.swing)
        .field("knobs", s.knobs)
        .field("port", s.port)
        .field("finite", s.finite, toml_reader::read_finite_f32)
        .read()
        .map([&] { return s; });
  }
};

// The unformatted fault of reading `text` as a Sheet, or "" when it reads.
std::string fault_of(std::string_view text) {
  Read<toml::table> doc = toml_reader::parse(text);
  // A syntax fault ends the attempt here, so a row of the table sees either a parser message or a
  // record message, never both.
  if (!doc) return doc.error().message;
  // The document root is itself a table node, so it is read by the same kind of function as a
  // nested record.
  Read<Sheet> sheet = Sheet::from_toml(*doc);
  return sheet ? "" : sheet.error().message;
}

TEST(TomlReader, FaultTexts) {
  // Supplies both required keys, so that the line appended to it is the sole fault in the text.
  // Rows that test missing keys or the order of faults spell out their whole text instead.
  const std::string base = "id = \"a\"\nhp = 1\n";
  struct Case {
    std::string text;
    std::string fault;
  };
  // "invalid type" is for a value of the wrong kind and "invalid value" for the right kind out of
  // range: for port, 1.5 is the first and 70000 the second, as u16 ends at 65535. A date-time is
  // named as such where a number is wanted, but where a record is wanted it counts as a table
  // without keys, so a Swing then misses `damage`. An array too short for the required fields
  // reports its length, not the name of the field.
  const Case cases[] = {
      {"", "missing field `id`"},
      {"hp = 1", "missing field `id`"},
      {"id = \"a\"", "missing field `hp`"},
      {"id = 3\nhp = 1", "invalid type: integer `3`, expected a string"},
      {"id = \"a\"\nhp = \"x\"", "invalid type: string \"x\", expected f32"},
      {"id = \"a\"\nhp = true", "invalid type: boolean `true`, expected f32"},
      {"id = \"a\"\nhp = [1]", "invalid type: sequence, expected f32"},
      {"id = \"a\"\nhp = {}", "invalid type: map, expected f32"},
      {"id = \"a\"\nhp = 1979-05-27", "invalid type: date-time `1979-05-27`, expected f32"},
      {"id = \"a\"\nhp = 'q\"\\'", "invalid type: string \"q\\\"\\\\\", expected f32"},
      {base + "on = 1", "invalid type: integer `1`, expected a boolean"},
      {base + "on = 0.0", "invalid type: floating point `0.0`, expected a boolean"},
      {base + "list = \"x\"", "invalid type: string \"x\", expected a sequence"},
      {base + "list = [\"x\", 2]", "invalid type: integer `2`, expected a string"},
      {base + "range = \"far\"", "invalid type: string \"far\", expected f32"},
      {base + "swing = 5", "invalid type: integer `5`, expected struct Swing"},
      {base + "swing = { damage = 1, range = 2 }", "missing field `every`"},
      {base + "swing = [10, 2.0]", "invalid length 2, expected struct Swing with 3 elements"},
      {base + "swing = []", "invalid length 0, expected struct Swing with 3 elements"},
      {base + "swing = 1979-05-27T07:32:00Z", "missing field `damage`"},
      {base + "knobs = 2", "invalid type: integer `2`, expected struct Knobs"},
      {base + "knobs = { gcd = \"x\" }", "invalid type: string \"x\", expected f32"},
      {base + "port = 70000", "invalid value: integer `70000`, expected u16"},
      {base + "port = -1", "invalid value: integer `-1`, expected u16"},
      {base + "port = 1.5", "invalid type: floating point `1.5`, expected u16"},
      {base + "finite = nan", "invalid value: floating point `nan`, expected a finite f32"},
      {base + "finite = -inf", "invalid value: floating point `-inf`, expected a finite f32"},
      {base + "finite = 1e300", "invalid value: floating point `1e+300`, expected a finite f32"},
      // The first fault in the text wins, whatever toml++'s key order.
      {"id = 5\nhp = \"x\"", "invalid type: integer `5`, expected a string"},
      {"hp = \"x\"\nid = 5", "invalid type: string \"x\", expected f32"},
      {"on = 7\n[swing]\ndamage = \"x\"", "invalid type: integer `7`, expected a boolean"},
      {"[swing]\ndamage = \"x\"\n[knobs]\narc = \"y\"", "invalid type: string \"x\", expected f32"},
      // A fault in a value comes before a missing key.
      {"list = 1", "invalid type: integer `1`, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fault_of(c.text), c.fault);
  }
}

TEST(TomlReader, SyntaxFaultsComeFromTheParser) {
  // Duplicate key, duplicate table, missing value, a byte that is not UTF-8, and an inline table
  // reopened by a header.
  for (const char* text : {"hp = 1\nhp = 2", "[swing]\n[swing]", "id = ", "id = \"\xff\"", "a = {x=1}\n[a]"}) {
    SCOPED_TRACE(text);
    Read<toml::table> doc = toml_reader::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_FALSE(doc.error().message.empty());
    // Lines count from 1, so 0 would mean a fault without a place. The wording belongs to the
    // library and is left unpinned here.
    EXPECT_GT(doc.error().where.begin.line, 0u);
  }
}

TEST(TomlReader, ReadsValuesAndIgnoresUnknownKeys) {
  // `extra` and `[other]` are unknown to Sheet and must not disturb it. The `hp` inside `[other]`
  // is a string, so a reader that confused the two levels would fail instead of giving 100.
  const auto sheet = toml_reader::read_text<Sheet>(
      "id = \"a\"\nhp = 100\nrange = 3\nlist = [\"x\", \"y\"]\nswing = [10, 2.0, 3]\n"
      "knobs = [2]\nport = 65535\nextra = [1, { a = \"b\" }, 1979-05-27]\n[other]\nhp = \"no\"\n",
      Sheet::from_toml);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->id, "a");
  EXPECT_EQ(sheet->hp, 100.0f);
  // Absent from the text, so this is the default from the struct.
  EXPECT_TRUE(sheet->on);
  EXPECT_EQ(sheet->list, (std::vector<std::string>{"x", "y"}));
  // Comparing an optional with a plain value is false when it is empty, so this line checks
  // presence as well.
  EXPECT_EQ(sheet->range, 3.0f);
  ASSERT_TRUE(sheet->swing);
  EXPECT_EQ(sheet->swing->damage, 10.0f);
  EXPECT_EQ(sheet->swing->range, 3.0f);
  // A short array fills the first fields; the rest keep their defaults.
  EXPECT_EQ(sheet->knobs.gcd, 2.0f);
  EXPECT_TRUE(sheet->knobs.refund);
  EXPECT_EQ(sheet->knobs.arc, 120.0f);
  EXPECT_EQ(sheet->port, 65535);
}

TEST(TomlReader, PositionalExtraValuesAreIgnored) {
  // The fourth and fifth elements have types no Swing field takes, which shows they are skipped
  // and not read. Tagged values are stricter: there a surplus element is a fault.
  const auto sheet = toml_reader::read_text<Sheet>("id = \"a\"\nhp = 1\nswing = [1, 2, 3, \"x\", {}]", Sheet::from_toml);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->swing->range, 3.0f);
}

TEST(TomlReader, DateTimeReadsAsTableWithoutKeys) {
  // Works because Knobs can do without keys; the same kind of value given for a Swing is a missing
  // `damage`.
  const auto sheet = toml_reader::read_text<Sheet>("id = \"a\"\nhp = 1\nknobs = 07:32:00", Sheet::from_toml);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->knobs.gcd, 1.0f);
}

TEST(TomlReader, FloatsRoundToNearestSingle) {
  struct Case {
    const char* text;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 16777217 is 2^24 + 1, midway between two singles, and the tie goes to the even one, 16777216.
  // The largest single is 2^128 - 2^104, so values round to infinity from 2^128 - 2^103 on, about
  // 3.40282357e38: 3.40282356e38 stays below that and gives the maximum, 3.4028236e38 lies above
  // it.
  const Case cases[] = {
      {"16777217", 16777216.0f},  // toml++ itself refuses this integer as a float
      {"-1", -1.0f},
      {"9223372036854775807", 9223372036854775807.0f},
      {"0.1", 0.1f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"3.40282356e38", std::numeric_limits<float>::max()},  // under halfway to 2^128
      {"3.4028236e38", inf},
      {"1e300", inf},
      {"-1e300", -inf},
      {"1e-50", 0.0f},
      {"inf", inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read<toml::table> doc = toml_reader::parse(std::string("x = ") + c.text);
    ASSERT_TRUE(doc);
    Read<float> v = toml_reader::read_f32(*doc->get("x"));
    ASSERT_TRUE(v);
    // Compares bits because == takes 0.0 and -0.0 as equal; 1e-50 has to underflow to positive
    // zero.
    EXPECT_EQ(std::bit_cast<uint32_t>(*v), std::bit_cast<uint32_t>(c.expected));
  }
  Read<toml::table> doc = toml_reader::parse("x = nan");
  ASSERT_TRUE(doc);
  // Kept out of the table since nan has many bit patterns and is unequal even to itself.
  EXPECT_TRUE(std::isnan(*toml_reader::read_f32(*doc->get("x"))));
}

TEST(TomlReader, FormatPointsIntoTheText) {
  // The tab counts as one column, which puts the opening quote of "x" at column 7. The caret line
  // repeats the tab instead of using a blank, so the carets stay aligned at whatever width a
  // terminal shows tabs.
  const std::string text = "id = \"a\"\n\thp = \"x\"  # wrong\n";
  const auto sheet = toml_reader::read_text<Sheet>(text, Sheet::from_toml);
  ASSERT_FALSE(sheet);
  EXPECT_EQ(sheet.error(),
            "line 2, column 7: invalid type: string \"x\", expected f32\n"
            "  2 | \thp = \"x\"  # wrong\n"
            "    | \t     ^^^");

  // Columns count code points, not bytes.
  const auto wide = toml_reader::read_text<Sheet>("id = \"ä\"\nhp = 1\nswing = { \"é\" = 1, damage = true }",
                                                  Sheet::from_toml);
  // `true` starts at column 29 by code points; the two-byte é before it would make that 30 by
  // bytes.
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(),
            "line 3, column 29: invalid type: boolean `true`, expected f32\n"
            "  3 | swing = { \"é\" = 1, damage = true }\n"
            "    |                             ^^^^");

  // Syntax faults are placed as well; a fault without a place is its message.
  const auto twice = toml_reader::read_text<Sheet>("hp = 1\nhp = 2\n", Sheet::from_toml);
  ASSERT_FALSE(twice);
  // Checks just the line number and the quoted line, as the column and the message come from the
  // library.
  EXPECT_EQ(twice.error().rfind("line 2, column ", 0), 0u) << twice.error();
  EXPECT_NE(twice.error().find("\n  2 | hp = 2"), std::string::npos) << twice.error();
  // A default source region has no line, so no place and no quotation are added even though a text
  // is given.
  EXPECT_EQ(toml_reader::format("x", Fault{"plain", {}}), "plain");
}

// An internally tagged value in the shape of a catalog effect.
struct Effect {
  size_t kind = 0;
  float amount = 0;
  bool percent = false;
  static Read<Effect> from_toml(const toml::node& value) {
    // The position in this list is the kind: 0 is "hit" and 1 is "mend". Reordering it changes the
    // stored values and the branches below.
    static constexpr std::string_view kinds[] = {"hit", "mend"};
    // The tag may stand at any position among the keys of a table, but in an array it is the first
    // element.
    Read<size_t> kind = toml_reader::read_tag(value, "type", kinds, "internally tagged enum Effect");
    // Has to come before the record is built, because both its name and its fields depend on the
    // kind.
    if (!kind) return tl::unexpected(kind.error());
    Effect e{*kind};
    Record record(value, *kind == 0 ? "struct variant Effect::Hit" : "struct variant Effect::Mend");
    // after_tag keeps the tag out of the element count: ["mend"] has length 0 of 2, not 1 of 3. It
    // goes before the fields so that the first of them takes the element after the tag.
    record.after_tag().required("amount", e.amount);
    // "hit" has no such field, so its array form takes one element after the tag and ["hit", 1, 2]
    // is refused. This condition is why the record is built in statements and not in a single
    // chain.
    if (*kind == 1) record.field("percent", e.percent);
    return record.read().map([&] { return e; });
  }
};

TEST(TomlReader, TaggedValues) {
  struct Case {
    const char* text;
    std::string fault;
    size_t kind = 0;
    float amount = 0;
    bool percent = false;
  };
  // A fault in an element is reported before a surplus of elements: ["mend", "x", 1, 3] has both
  // and names the string. Unknown keys in a table, such as `to`, are still ignored.
  const Case cases[] = {
      {"{ amount = 3, type = \"mend\", percent = true, to = 4 }", "", 1, 3.0f, true},
      {"[\"mend\", 30]", "", 1, 30.0f, false},
      {"[\"hit\", 2.5]", "", 0, 2.5f},
      {"{ amount = 3 }", "missing field `type`"},
      {"[]", "missing field `type`"},
      {"1979-05-27", "missing field `type`"},
      {"{ type = 1 }", "invalid type: integer `1`, expected variant identifier"},
      {"[true, 1]", "invalid type: boolean `true`, expected variant identifier"},
      {"{ type = \"Hit\" }", "unknown variant `Hit`, expected `hit` or `mend`"},
      {"\"hit\"", "invalid type: string \"hit\", expected internally tagged enum Effect"},
      {"{ type = \"hit\" }", "missing field `amount`"},
      {"[\"mend\"]", "invalid length 0, expected struct variant Effect::Mend with 2 elements"},
      {"[\"hit\"]", "invalid length 0, expected struct variant Effect::Hit with 1 element"},
      {"[\"hit\", 1, 2]", "invalid length 2, expected 1 element in sequence"},
      {"[\"mend\", 1, true, 3]", "invalid length 3, expected 2 elements in sequence"},
      {"[\"mend\", \"x\", 1, 3]", "invalid type: string \"x\", expected f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read<toml::table> doc = toml_reader::parse(std::string("e = ") + c.text);
    ASSERT_TRUE(doc) << doc.error().message;
    Read<Effect> e = Effect::from_toml(*doc->get("e"));
    // An empty fault marks a row that must read; the expected values are compared in that case
    // alone.
    if (c.fault.empty()) {
      ASSERT_TRUE(e) << e.error().message;
      EXPECT_EQ(e->kind, c.kind);
      EXPECT_EQ(e->amount, c.amount);
      EXPECT_EQ(e->percent, c.percent);
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message, c.fault);
    }
  }
}

TEST(TomlReader, Words) {
  // The result is the index into this list, so "ally" is 2. The list's order shows in the fault
  // text too, which says "expected one of" for four words and joins two with "or".
  static constexpr std::string_view four[] = {"none", "enemy", "ally", "any"};
  static constexpr std::string_view two[] = {"target", "caster"};
  using toml_reader::WordTable;
  struct Case {
    const char* text;
    // Selects how a word written as a table is checked and which family of messages it gives: `{}`
    // is "wanted exactly 1 element" under EmptyValue and "expected map with a single key" under
    // SingleKey.
    WordTable form;
    std::string fault;
    size_t index = 0;
  };
  const Case cases[] = {
      {"\"ally\"", WordTable::EmptyValue, "", 2},
      {"{ ally = {} }", WordTable::EmptyValue, "", 2},
      {"{ ally = [] }", WordTable::EmptyValue, "", 2},
      {"\"Ally\"", WordTable::EmptyValue, "unknown variant `Ally`, expected one of `none`, `enemy`, `ally`, `any`"},
      {"{ Ally = {} }", WordTable::EmptyValue, "unknown variant `Ally`, expected one of `none`, `enemy`, `ally`, `any`"},
      {"{}", WordTable::EmptyValue, "wanted exactly 1 element, found 0 elements"},
      {"{ ally = {}, any = {} }", WordTable::EmptyValue, "wanted exactly 1 element, more than 1 element"},
      {"{ ally = { a = 1 } }", WordTable::EmptyValue, "expected empty table"},
      {"{ ally = [1] }", WordTable::EmptyValue, "expected empty array"},
      {"{ ally = 1 }", WordTable::EmptyValue, "expected table, found integer"},
      {"3", WordTable::EmptyValue, "wanted string or table"},
      {"[\"ally\"]", WordTable::EmptyValue, "wanted string or table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read<toml::table> doc = toml_reader::parse(std::string("w = ") + c.text);
    ASSERT_TRUE(doc);
    // Leaves the last argument at its default, under which `{ ally = [] }` reads just as `{ ally =
    // {} }` does.
    Read<size_t> w = toml_reader::read_word(*doc->get("w"), four, c.form);
    if (c.fault.empty()) {
      ASSERT_TRUE(w) << w.error().message;
      EXPECT_EQ(*w, c.index);
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().message, c.fault);
    }
  }
  const Case single[] = {
      {"\"caster\"", WordTable::SingleKey, "", 1},
      {"{ caster = {} }", WordTable::SingleKey, "", 1},
      {"\"me\"", WordTable::SingleKey, "unknown variant `me`, expected `target` or `caster`"},
      {"{}", WordTable::SingleKey, "invalid value: map, expected map with a single key"},
      {"{ caster = {}, target = {} }", WordTable::SingleKey, "invalid value: map, expected map with a single key"},
      {"{ caster = 1 }", WordTable::SingleKey, "invalid type: integer `1`, expected unit"},
      {"{ caster = [] }", WordTable::SingleKey, "invalid type: sequence, expected unit"},
      {"1", WordTable::SingleKey, "invalid type: integer `1`, expected string or map"},
  };
  for (const Case& c : single) {
    SCOPED_TRACE(c.text);
    Read<toml::table> doc = toml_reader::parse(std::string("w = ") + c.text);
    ASSERT_TRUE(doc);
    // Here an empty array is turned off, so `{ caster = [] }` is a sequence where a unit was
    // expected, while `{ caster = {} }` still reads.
    Read<size_t> w = toml_reader::read_word(*doc->get("w"), two, c.form, /*allow_empty_array=*/false);
    if (c.fault.empty()) {
      ASSERT_TRUE(w) << w.error().message;
      EXPECT_EQ(*w, c.index);
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().message, c.fault);
    }
  }
}

TEST(TomlReader, FixedArrays) {
  Read<toml::table> doc = toml_reader::parse("a = [1, 2.5, 3]\nb = [1, 2]\nc = 1");
  ASSERT_TRUE(doc);
  // The key has to exist, since the result of get is dereferenced unchecked. The length must match
  // exactly, unlike a record, where a short array may leave defaults and extra elements are
  // ignored.
  auto three = [&](const char* key) { return toml_reader::read_fixed<float, 3>(*doc->get(key), toml_reader::read_f32); };
  ASSERT_TRUE(three("a"));
  EXPECT_EQ((*three("a"))[1], 2.5f);
  EXPECT_EQ(three("b").error().message, "invalid length 2, expected an array of length 3");
  EXPECT_EQ(three("c").error().message, "invalid type: integer `1`, expected an array of length 3");
}

}  // namespace

namespace {

// The TOML library classifies white space with a table that is undefined
// behaviour for most characters from U+00A1 on, and looks characters up
// outside strings and comments and after a line-ending backslash in a
// multi-line basic string. Such texts get the library's own fault (or, after
// the backslash, ours) without it ever meeting the character; non-ASCII text
// inside strings and comments reads as before.
TEST(TomlReader, NonAsciiWhereTheLibraryStumbles) {
  // The library's wording up to the character it saw, spelled out because the reader has to give
  // the same text when it stops such input itself.
  const std::string root = "Error while parsing root table: expected keys, tables, whitespace or comments, saw ";
  const struct {
    const char* what;
    // A std::string with an explicit length where a row holds a zero byte, which would otherwise
    // end the text early.
    std::string text;
    // What decides that a text must read is the empty fault. A line of 0 skips the check of the
    // place, as in the row "as an escape", which expects a fault without pinning where.
    unsigned line, column;  // 0: the text reads
    std::string fault;
  } cases[] = {
      {"at the start", "\xC3\x97", 1, 1, root + "'\xC3\x97'"},
      {"in a bare key", "a\xC3\x97 = 1", 1, 2, "Error while parsing key-value pair: expected '=', saw '\xC3\x97'"},
      {"after a value", "x = 1\xC3\x97", 1, 6, "Error while parsing decimal integer: expected digit, saw '\xC3\x97'"},
      {"after a quote inside a bare value", "x = 2=\"\xC3\x97\"", 1, 6,
       "Error while parsing decimal integer: expected digit, saw '='"},
      {"on a later line", "x = \"\xC3\xA9\"\n  \xC3\xA9 = 2", 2, 3, root + "'\xC3\xA9'"},
      {"a fuzzer's find", std::string("\xCF\xBB\x01\x00=", 5), 1, 1, root + "'\xCF\xBB'"},
      {"another", std::string("y = 2\"\x00=\xEF\xB3\xBF  0\n", 14), 1, 6,
       "Error while parsing decimal integer: expected digit, saw '\"'"},
      {"after a line-ending backslash", "s = \"\"\"\\\n\xC2\xA7\"\"\"", 2, 1,
       "non-ASCII character '\xC2\xA7' after a line-ending backslash"},
      {"after a backslash, blanks and lines", "s = \"\"\"a\\  \r\n\n   \xE2\x80\x93\"\"\"", 3, 4,
       "non-ASCII character '\xE2\x80\x93' after a line-ending backslash"},
      {"as an escape", "s = \"\"\"\\\xC3\xA9\"\"\"", 0, 0, "Error while parsing string: unknown escape sequence '\\\xC3\xA9'"},
      {"in strings and comments", "x = \"\xC3\x97\" # \xC3\xA9\ny = '\xC3\x97'\n# \xE2\x80\x93\n", 0, 0, ""},
      {"in quoted keys", "\"\xC3\xA9\" = 1\n'\xC3\xA8'.\"\xC3\xAA\" = 2\n", 0, 0, ""},
      {"in multi-line strings", "a = '''\n\xC3\x97''''\nb = \"\"\"\n\xC3\x97\"\"\"\"\nc = \"\"\"\"\"\xC3\x97\"\"\"", 0, 0, ""},
      {"after escapes", "a = \"\\\"\xC3\x97\"\nb = \"\"\"\\\"\xC3\x97\\\\\xC3\x97\"\"\"\nc = \"\"\"x\\\n  y \xC3\xA9\"\"\"", 0, 0,
       ""},
      {"after a byte order mark", "\xEF\xBB\xBFx = \"\xC3\xA9\"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read<toml::table> doc = toml_reader::parse(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(doc) << doc.error().message;
      continue;
    }
    // Records the failure and moves on, so the remaining rows still run and error() is never
    // called on a table that was read.
    if (doc) {
      ADD_FAILURE() << "the text reads";
      continue;
    }
    EXPECT_EQ(doc.error().message, c.fault);
    // Columns count code points from 1: in "x = 1" followed by a multiplication sign, the sign is
    // at column 6.
    if (c.line != 0) {
      EXPECT_EQ(doc.error().where.begin.line, c.line);
      EXPECT_EQ(doc.error().where.begin.column, c.column);
    }
  }
  // Bytes that are no UTF-8 are still the library's to refuse.
  for (const char* text : {"x = 1\xFF", "x = 1\xC0\x80", "\xED\xA0\x80"}) {
    SCOPED_TRACE(text);
    const Read<toml::table> doc = toml_reader::parse(text);
    ASSERT_FALSE(doc);
    // "non-ASCII" occurs in the reader's own message for a character after a backslash, so its
    // absence shows these bytes were not mistaken for such a character. The rows are a stray byte,
    // an overlong form and a surrogate.
    EXPECT_EQ(doc.error().message.find("non-ASCII"), std::string::npos);
  }
}

}  // namespace

namespace {

// The TOML library asserts on a table header whose first character cannot
// start a key; such headers are refused before it sees the text, and only
// headers: the same characters inside values, strings and comments read.
TEST(TomlReader, TableHeadersThatCannotStartWithAKey) {
  const struct {
    const char* what;
    std::string text;
    unsigned line, column;  // 0: the text reads
    // The tail of the message alone: a printable character in quotes, a control byte in hex, or
    // "end of line" when nothing follows the bracket.
    std::string found;
  } cases[] = {
      {"a letter beyond ASCII", "[\xC3\xA9]\n", 1, 2, "'\xC3\xA9'"},
      {"a star", "x = 1\n[*]\n", 2, 2, "'*'"},
      {"a dot", "[.a]", 1, 2, "'.'"},
      {"an unclosed bang", "[!", 1, 2, "'!'"},
      {"an equals sign", "[=]", 1, 2, "'='"},
      {"a hash", "[#]", 1, 2, "'#'"},
      {"an array of tables", "[[!]]", 1, 3, "'!'"},
      {"a byte order mark", "[\xEF\xBB\xBF]", 1, 2, "'\xEF\xBB\xBF'"},
      {"after blanks", "  [ \t%]", 1, 6, "'%'"},
      {"nothing", "[\n", 1, 2, "end of line"},
      {"a control byte", std::string("[\x01]", 3), 1, 2, "byte 0x01"},
      {"after a multi-line value", "a = [\n  1,\n]\n[*]", 4, 2, "'*'"},
      {"arrays in values", "a = [\n  [+1],\n  [{x = 1}],\n  [ -1 ],\n]\n", 0, 0, ""},
      {"inside strings and comments", "s = \"\"\"\n[*]\n\"\"\"\nt = '''\n[!]'''\n# [*]\nu = \"[*]\"\n", 0, 0,
       ""},
      {"quoted and spaced keys", "[ \"*\" ]\n[ 'a]' . b ]\n[[ c ]]\n[-]\n[_]\n[1]\n", 0, 0, ""},
      {"an inline table over lines of a value", "a = { b = [\n[1]] }\n[ok]\n", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read<toml::table> doc = toml_reader::parse(c.text);
    if (c.line == 0) {
      EXPECT_TRUE(doc) << doc.error().message;
      continue;
    }
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, "invalid table header: expected a key, found " + c.found);
    EXPECT_EQ(doc.error().where.begin.line, c.line);
    // The place is that of the offending character, not of the bracket: blanks are passed over, so
    // "  [ \t%]" gives column 6, and "[[!]]" gives 3 because both brackets are skipped.
    EXPECT_EQ(doc.error().where.begin.column, c.column);
  }
}

TEST(TomlReader, AFaultOnALongLineQuotesItsNeighbourhoodOnly) {
  // The string is closed properly, so the fault is the stray `?` at the very end, column 200008. A
  // quotation that kept the start of the line would not show it.
  const std::string line = "x = \"" + std::string(200000, 'a') + "\" ?";
  const Read<toml::table> doc = toml_reader::parse(line);
  ASSERT_FALSE(doc);
  const std::string text = toml_reader::format(line, doc.error());
  EXPECT_LT(text.size(), 400u) << text;
  // The caret still stands under the offending character.
  const size_t quote = text.find("\n  1 | ") + 7;
  // Both gutters are 7 characters long, counting the newline: one with the line number, one blank.
  // Taking 7 off each gives offsets that can be compared directly. They are byte offsets, which
  // equal columns here because the line is plain ASCII.
  const size_t caret = text.find('^') - (text.find("\n  ", quote) + 7);
  EXPECT_EQ(text[quote + caret], '?') << text;
  // The dots mark where the line was cut.
  EXPECT_NE(text.find("..."), std::string::npos);

  // Short lines are quoted whole, as before.
  const std::string short_text = "x = [1?]";
  EXPECT_EQ(toml_reader::format(short_text, toml_reader::parse(short_text).error()).find("..."),
            std::string::npos);
}

}  // namespace
