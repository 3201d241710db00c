// Layout tables of the HUD's elements beside the action bar: unit frames,
// cast bars, effect icons and the target of the target; nameplates, the
// banner, the error line, floating numbers and the tooltip; the chat panel,
// ping flags, score panel and minimap. At 1440 x 900 (scale 1) and at
// 2880 x 1800 (scale 2), with a measure whose widths are easy to predict.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/hud/layout.hpp"

namespace {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;
using engine::HudText;

// Every character is half the font size wide, "…" too.
float chars(std::string_view text) {
  // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. The three
  // bytes of "…" count as one.
  float n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) n += 1;
  }
  return n;
}
// The font is ignored, so a width follows from character count and size alone: "Ann" at 14 px is 3
// x 7 = 21 wide and 17.5 high. Expected numbers below such as 6.25 a character come from a 12.5 px
// text.
hud::Measure half_size() {
  return [](std::string_view text, float size, HudFont) {
    return std::pair<float, float>(chars(text) * size * 0.5f, size * 1.25f);
  };
}

// Three bytes but one character, so ends_with compares three bytes while chars() counts one.
const char* const ellipsis = "\xE2\x80\xA6";

// The length is checked first, since the unsigned subtraction would wrap round for a text shorter
// than the tail.
bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts exact matches from 0 in drawing order; nth goes down on a match alone, because && skips
// the decrement otherwise. The pointer leads into the frame and lasts no longer than it, and null
// means too few matches.
const HudText* find_text(const HudFrame& f, unsigned layer, std::string_view text, std::size_t nth = 0) {
  for (const HudText& t : f.layers[layer].texts) {
    if (t.text == text && nth-- == 0) return &t;
  }
  return nullptr;
}

// Compares within 0.01 px, as places come out of float scaling. The first match wins, so a
// background drawn before a fill of the same size is the one returned.
const HudRect* find_rect(const HudFrame& f, unsigned layer, glm::vec2 pos, glm::vec2 size) {
  for (const HudRect& r : f.layers[layer].rects) {
    if (std::abs(r.pos.x - pos.x) < 0.01f && std::abs(r.pos.y - pos.y) < 0.01f && std::abs(r.size.x - size.x) < 0.01f &&
        std::abs(r.size.y - size.y) < 0.01f) {
      return &r;
    }
  }
  return nullptr;
}

std::size_t count_texts(const HudFrame& f, unsigned layer, std::string_view text) {
  std::size_t n = 0;
  for (const HudText& t : f.layers[layer].texts) n += t.text == text;
  return n;
}

// A window size and the scale the layout is expected to pick for it.
struct Size {
  float w, h, s;
};
const Size sizes[] = {{1440, 900, 1}, {2880, 1800, 2}};

// Sets the screen and leaves the rest at its defaults. Tests that build a HudState without this
// helper expect places for 1440 x 900, so they rest on that being the default screen.
hud::HudState at_size(const Size& z) {
  hud::HudState st;
  st.screen = {z.w, z.h};
  return st;
}

// An age of 1 s is past the opening pop, so the icon is drawn at its plain size.
hud::CcIcon stun(float left, float age = 1.0f) { return {"!", 0x7C6BD6, left, 4.0f, age}; }

// ---- Unit frames, cast bars, effect icons, target of target ------------------

TEST(HudUnits, PlacesAtTwoSizes) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    hud::HudState st = at_size(z);
    st.me = {"Ann", std::nullopt, stun(2.0f), std::nullopt, 80, 100, true};
    st.cast = hud::CastBar{"Stunned", 2.0f, 0.5f, 0x7C6BD6, 1.0f};
    // 7.6 m away is shown as "8 m"; the false beside it means not too far, which keeps the text
    // grey.
    st.target = hud::Frame{"Bob", "Ann", stun(3.5f), std::pair{7.6f, false}, 50, 100, false};
    // The last flag marks the target's target as the local player, which swaps "Ann" for "You" and
    // makes the box red.
    st.tot = hud::Mini{"Ann", stun(1.0f), 80, 100, true, true};
    st.target_cast = hud::CastBar{"Stun", std::nullopt, 0.25f, 0xFFFFFF, 1.0f};
    const HudFrame f = hud::build(st, half_size());

    // Frames, cast bars and the box: (207, 783), (911, 783), (217, 848),
    // (921, 848), (1263, 804.5) at scale 1.
    EXPECT_NE(find_rect(f, 0, {207 * s, 783 * s}, {260 * s, 58 * s}), nullptr);
    EXPECT_NE(find_rect(f, 0, {911 * s, 783 * s}, {260 * s, 58 * s}), nullptr);
    // Each cast bar is centred under its frame: 207 + (260 - 240) / 2 = 217, and its top at 848 is
    // 7 below the frame's bottom edge at 841.
    EXPECT_NE(find_rect(f, 0, {217 * s, 848 * s}, {240 * s, 20 * s}), nullptr);
    EXPECT_NE(find_rect(f, 0, {921 * s, 848 * s}, {240 * s, 20 * s}), nullptr);
    EXPECT_NE(find_rect(f, 0, {1263 * s, 804.5f * s}, {130 * s, 34 * s}), nullptr);
    // Effect icons 6s clear of their frames, centred on them.
    EXPECT_NE(find_rect(f, 0, {157 * s, 790 * s}, {44 * s, 44 * s}), nullptr);
    // Own icon: 207 - 6 - 44 = 157 across and 783 + (58 - 44) / 2 = 790 down. Target's: 911 + 260
    // + 6 = 1177. The small box's: 1263 - 6 - 28 = 1229 and 804.5 + (34 - 28) / 2 = 807.5.
    EXPECT_NE(find_rect(f, 0, {1177 * s, 790 * s}, {44 * s, 44 * s}), nullptr);
    EXPECT_NE(find_rect(f, 0, {1229 * s, 807.5f * s}, {28 * s, 28 * s}), nullptr);
    // Their countdowns; the small box's icon has none.
    EXPECT_NE(find_text(f, 1, "2.0"), nullptr);
    // 3.5 s left is rounded up to a whole second, while 2.0 above keeps its decimal.
    EXPECT_NE(find_text(f, 1, "4"), nullptr);
    EXPECT_EQ(find_text(f, 1, "1.0"), nullptr);

    // Finds the own frame's name: the target's target is drawn as "You", and the text in the
    // target's frame carries a leading "›".
    const HudText* name = find_text(f, 0, "Ann");
    ASSERT_NE(name, nullptr);
    EXPECT_FLOAT_EQ(name->x, 219 * s);
    EXPECT_FLOAT_EQ(name->y, 798 * s);
    EXPECT_FLOAT_EQ(name->size, 14 * s);
    // The target's distance at x + 248s; its target's name moves to x + 204s.
    const HudText* range = find_text(f, 0, "8 m");
    ASSERT_NE(range, nullptr);
    EXPECT_FLOAT_EQ(range->x, (911 + 248) * s);
    EXPECT_EQ(range->align, 2);
    EXPECT_EQ(range->color, hud::rgba(0xA9B4C0, 1.0f));
    const HudText* target_of = find_text(f, 0, "\xE2\x80\xBA Ann");
    ASSERT_NE(target_of, nullptr);
    EXPECT_FLOAT_EQ(target_of->x, (911 + 204) * s);
    // The local player as the target's target: "You", in a red box.
    EXPECT_NE(find_text(f, 0, "You"), nullptr);
    const HudRect* tot = find_rect(f, 0, {1263 * s, 804.5f * s}, {130 * s, 34 * s});
    ASSERT_NE(tot, nullptr);
    EXPECT_EQ(tot->fill, hud::rgba(0x3A1E24, 0.85f));
    EXPECT_FLOAT_EQ(tot->border_width, 1.5f * s);
    // Cast bar texts above the panels, the time only when given.
    const HudText* left = find_text(f, 1, "2.0 s");
    ASSERT_NE(left, nullptr);
    EXPECT_FLOAT_EQ(left->x, (217 + 232) * s);
    EXPECT_NE(find_text(f, 1, "Stun"), nullptr);
    // The label belongs to the cast bar; the effect icon shows its "!" and no name.
    EXPECT_EQ(count_texts(f, 1, "Stunned"), 1u);
  }
}

TEST(HudUnits, HealthTextsAndFills) {
  struct Case {
    // A fill is health over maximum, held to 1: 12,345 / 20,000 = 0.61725, or 148.14 of 240 px,
    // and 150 / 100 draws 240. A maximum of 0 draws no fill, so nothing is divided by zero. The
    // last row has the largest 32-bit value, for the digit grouping.
    std::uint32_t hp, max_hp;
    const char* text;
    float fill;  // fraction of 240; < 0: no fill panel
  } cases[] = {
      {12345, 20000, "12,345 / 20,000", 0.61725f},
      {0, 100, "0 / 100", -1.0f},  // a dead target: an empty bar
      {150, 100, "150 / 100", 1.0f},
      {40, 0, "40 / 0", -1.0f},
      {4294967295u, 4294967295u, "4,294,967,295 / 4,294,967,295", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hud::HudState st;
    st.target = hud::Frame{"Bob", std::nullopt, std::nullopt, std::nullopt, c.hp, c.max_hp, true};
    const HudFrame f = hud::build(st, half_size());
    const HudText* text = find_text(f, 0, c.text);  // the own frame reads "0 / 0"
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->x, 911 + 130);
    EXPECT_FLOAT_EQ(text->y, 783 + 38.5f);
    EXPECT_NE(find_rect(f, 0, {921, 812}, {240, 19}), nullptr);  // the background
    bool filled = false;
    for (const HudRect& r : f.layers[0].rects) {
      // Background and fill share a corner, so the colour tells them apart.
      if (r.pos == glm::vec2(921, 812) && r.fill == hud::rgba(0x2F5FB3, 1.0f)) {
        filled = true;
        EXPECT_NEAR(r.size.x, 240 * c.fill, 0.001f);
      }
    }
    // An empty bar must have no fill panel at all, not one of zero width.
    EXPECT_EQ(filled, c.fill >= 0.0f);
  }
}

TEST(HudUnits, LongNamesAreFittedBesideTheTargetAndDistance) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    hud::HudState st = at_size(z);
    // Both names are too long for the frame, so they compete for the same row.
    st.target = hud::Frame{"Bartholomew the Unyielding Seafarer", "Someone With A Long Name", std::nullopt,
                           std::pair{31.0f, true}, 1, 2, false};
    const HudFrame f = hud::build(st, half_size());
    const HudText* range = find_text(f, 0, "31 m");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->color, hud::rgba(0xFF6B6B, 1.0f));  // too far
    // Room for the name: 204 - 12 - (10 + the 70 the target may claim).
    const HudText* name = nullptr;
    const HudText* target = nullptr;
    for (const HudText& t : f.layers[0].texts) {
      // The names are cut by an amount the test doesn't fix, so they are found by how they begin.
      if (t.text.rfind("Bartholomew", 0) == 0) name = &t;
      if (t.text.rfind("\xE2\x80\xBA", 0) == 0) target = &t;
    }
    ASSERT_NE(name, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(ends_with(name->text, ellipsis)) << name->text;
    // A 14 px name takes 7 px a character, so 112 px hold 16 characters, the "…" included.
    const float name_width = chars(name->text) * 7 * s;
    EXPECT_LE(name_width, 112 * s);
    EXPECT_GT(name_width + 7 * s, 112 * s - 7 * s);  // not one character more would fit
    EXPECT_TRUE(ends_with(target->text, ellipsis)) << target->text;
    // The target's name gets what the own name leaves over. With a name of the full 112 px that is
    // 204 - 12 - 10 - 112 = 70, or 11 characters of 6 px.
    EXPECT_LE(chars(target->text) * 6 * s, 204 * s - 12 * s - 10 * s - name_width);
    EXPECT_FLOAT_EQ(target->x, (911 + 204) * s);
  }
}

TEST(HudUnits, CastBarAlphaProgressAndTime) {
  hud::HudState st;
  // Time and progress both lie outside their ranges, and the bar is half faded.
  st.cast = hud::CastBar{"Channel", -1.0f, 1.4f, 0x4C8DFF, 0.5f};
  const HudFrame f = hud::build(st, half_size());
  const HudRect* back = find_rect(f, 0, {217, 848}, {240, 20});
  ASSERT_NE(back, nullptr);
  // The bar's alpha of 0.5 multiplies each part's own: 0.8 becomes 0.4 for the background, and 0.9
  // becomes 0.45 for the fill.
  EXPECT_FLOAT_EQ(back->fill.a, 0.4f);
  const HudRect* fill = nullptr;
  for (const HudRect& r : f.layers[0].rects) {
    // Matched by red channel and corner, because the faded alpha would make a comparison of whole
    // colours fail.
    if (r.fill.r == hud::rgba(0x4C8DFF, 1).r && r.pos == glm::vec2(217, 848)) fill = &r;
  }
  ASSERT_NE(fill, nullptr);
  EXPECT_FLOAT_EQ(fill->size.x, 240);  // progress 1.4 draws full
  EXPECT_FLOAT_EQ(fill->fill.a, 0.45f);
  const HudText* time = find_text(f, 1, "0.0 s");  // below 0 shown as 0
  ASSERT_NE(time, nullptr);
  EXPECT_FLOAT_EQ(time->color.a, 0.5f);
  EXPECT_FLOAT_EQ(time->outline, 0.25f);
}

TEST(HudUnits, EffectIconsPopCountAndSweep) {
  // The icon starts at 1.2 times its size and settles by 0.15 s along a cubic curve: halfway, at
  // 0.075 s, the excess is 0.2 x 0.5³ = 0.025. The sweep is time left over total, held between 0
  // and 1, so 5 s over a total of 0 gives 5 / 0.01 = 500 and is drawn as 1.
  struct Case {
    float left, total, age;
    float side;  // drawn side of a 44 px icon
    const char* seconds;
    float sweep;
  } cases[] = {
      {2.34f, 4.0f, 0.075f, 44 * 1.025f, "2.3", 2.34f / 4.0f},
      {3.2f, 4.0f, 0.15f, 44, "4", 0.8f},
      {5.0f, 0.0f, 1.0f, 44, "5", 1.0f},  // a total of 0 counts as 0.01
      {-0.5f, 4.0f, 1.0f, 44, "0.0", 0.0f},
      {0.0f, 0.0f, 0.0f, 44 * 1.2f, "0.0", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    HudFrame f;
    // The square starts at x = 100 and is 44 wide, so its centre is at 122. A popping icon must
    // grow evenly about that point.
    hud::cc_icon_with(f, {"!", 0xFF000000u | 0x7C6BD6, c.left, c.total, c.age}, {100, 200, 44, 44}, 1.0f, true);
    ASSERT_EQ(f.layers[0].rects.size(), 1u);
    const HudRect& box = f.layers[0].rects[0];
    EXPECT_NEAR(box.size.x, c.side, 0.001f);
    EXPECT_NEAR(box.pos.x + box.size.x / 2, 122, 0.001f);  // centred on the square
    EXPECT_EQ(box.border, hud::rgba(0x7C6BD6, 1.0f));       // the top byte ignored
    ASSERT_EQ(f.layers[1].rects.size(), 1u);
    EXPECT_NEAR(f.layers[1].rects[0].sweep_remaining, c.sweep, 1e-6f);
    ASSERT_EQ(f.layers[1].texts.size(), 1u);
    EXPECT_EQ(f.layers[1].texts[0].text, c.seconds);
  }
  HudFrame quiet;
  // The last argument turns the countdown off, as the target's target needs for its small icon.
  hud::cc_icon_with(quiet, stun(2.0f), {0, 0, 28, 28}, 1.0f, false);
  EXPECT_TRUE(quiet.layers[1].texts.empty());
}

TEST(HudUnits, NoTargetNoBoxNoBar) {
  hud::HudState bare;
  hud::HudState extra = bare;
  // The box and the target's cast bar are filled in, but there is no target for them to belong to.
  // They must add no panel or text to either layer.
  extra.tot = hud::Mini{"Ann", std::nullopt, 1, 1, true, false};
  extra.target_cast = hud::CastBar{"Stun", 1.0f, 0.5f, 0xFFFFFF, 1.0f};
  const HudFrame a = hud::build(bare, half_size()), b = hud::build(extra, half_size());
  for (unsigned layer : {0u, 1u}) {
    EXPECT_EQ(a.layers[layer].rects.size(), b.layers[layer].rects.size());
    EXPECT_EQ(a.layers[layer].texts.size(), b.layers[layer].texts.size());
  }
}

TEST(HudUnits, TargetOfTargetHitTest) {
  // The box spans (1263, 804.5) to (1393, 838.5) with its edges included, so both corners hit and
  // 0.1 px outside misses. At scale 2 those numbers double, to 2526 and 1609 for the first corner.
  struct Case {
    float x, y, w, h;
    bool in;
  } cases[] = {
      {1263, 804.5f, 1440, 900, true},  {1393, 838.5f, 1440, 900, true},  {1262.9f, 820, 1440, 900, false},
      {1300, 838.6f, 1440, 900, false}, {2526, 1609, 2880, 1800, true},   {2786, 1677, 2880, 1800, true},
      {2787, 1650, 2880, 1800, false},
  };
  for (const Case& c : cases) EXPECT_EQ(hud::tot_at(c.x, c.y, c.w, c.h), c.in) << c.x << ", " << c.y;
}

// ---- Nameplates, banner, error line, floating numbers, tooltip ---------------

hud::Plate plate(std::string name, float distance, float hp_frac = 1.0f) {
  hud::Plate p;
  p.name = std::move(name);
  // The anchor is the middle of the plate's bottom edge, in screen pixels that the HUD scale
  // doesn't touch.
  p.anchor = {700, 400};
  p.distance = distance;
  p.hp_frac = hp_frac;
  return p;
}

TEST(HudPlates, RectanglesAtTwoSizes) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    // A short name: the 90s minimum, standing on its anchor.
    glm::vec4 r = hud::plate_rect(plate("Bob", 12.0f), s, half_size());
    // "Bob" and "12 m" would need 26 + 3 x 6.5 + 4 x 5.5 = 67.5, which is less than the minimum of
    // 90.
    EXPECT_FLOAT_EQ(r.z, 90 * s);
    EXPECT_FLOAT_EQ(r.w, 31 * s);
    EXPECT_FLOAT_EQ(r.x, 700 - 45 * s);
    EXPECT_FLOAT_EQ(r.y, 400 - 31 * s);
    // A 40-character name is cut to 130s with its "…"; the plate widens.
    r = hud::plate_rect(plate(std::string(40, 'W'), 12.0f), s, half_size());
    const float name = 20 * 6.5f * s;  // 19 letters and "…" at 6.5s each
    // At scale 1 this is 26 + 130 + 22 = 178: the padding, the cut name and the four characters of
    // "12 m".
    EXPECT_FLOAT_EQ(r.z, 26 * s + name + 4 * 5.5f * s);
  }
}

TEST(HudPlates, ReachDeadTargetedAndManyEffectIcons) {
  hud::HudState st;
  // 30 m is the last distance shown. A NaN distance compares false with anything, so a plain
  // "farther than 30" check would let that plate through.
  st.plates = {plate("Near", 30.0f), plate("Far", 30.5f), plate("Nan", NAN), plate("Gone", 3.0f, 0.0f),
               plate("Below", 3.0f, -0.2f)};
  st.plates[0].targeted = true;
  st.plates[0].hovered = true;
  st.plates[0].blue = true;
  const HudFrame f = hud::build(st, half_size());
  EXPECT_NE(find_text(f, 0, "Near"), nullptr);
  EXPECT_NE(find_text(f, 0, "30 m"), nullptr);
  EXPECT_EQ(find_text(f, 0, "Far"), nullptr);
  EXPECT_EQ(find_text(f, 0, "Nan"), nullptr);
  // Targeted wins over hovered.
  const HudRect& targeted = f.layers[0].rects[0];
  EXPECT_FLOAT_EQ(targeted.fill.a, 0.55f);
  EXPECT_FLOAT_EQ(targeted.border.a, 0.95f);
  EXPECT_FLOAT_EQ(targeted.border_width, 1.5f);
  EXPECT_FLOAT_EQ(targeted.glow, 7.0f);
  // Each plate without an icon gives three panels: its own, the bar's background and the fill.
  // That puts the fills at 2, 5 and 8, since "Far" and "Nan" give none.
  EXPECT_EQ(f.layers[0].rects[2].fill, hud::rgba(0x4C8DFF, 1.0f));
  // The dead: "Dead" in light red, a grey name, an empty bar still emitted.
  EXPECT_EQ(count_texts(f, 0, "Dead"), 2u);
  EXPECT_EQ(find_text(f, 0, "Dead")->color, hud::rgba(0xFF8F8F, 1.0f));
  EXPECT_EQ(find_text(f, 0, "Gone")->color, hud::rgba(0xA9B4C0, 1.0f));
  EXPECT_FLOAT_EQ(f.layers[0].rects[5].size.x, 0.0f);
  EXPECT_FLOAT_EQ(f.layers[0].rects[8].size.x, 0.0f);

  // Twelve players each under an effect: an icon left of every plate, drawn
  // before the plate's own panel.
  hud::HudState many;
  many.screen = {2880, 1800};
  for (int i = 0; i < 12; ++i) {
    hud::Plate p = plate("P" + std::to_string(i), 10.0f);
    p.anchor = {200.0f + 200.0f * static_cast<float>(i), 600};
    p.effect = stun(1.5f + static_cast<float>(i));
    many.plates.push_back(p);
  }
  const HudFrame g = hud::build(many, half_size());
  for (int i = 0; i < 12; ++i) {
    const glm::vec4 r = hud::plate_rect(many.plates[i], 2.0f, half_size());
    // With an effect icon a plate gives four panels, the icon first, so plate i starts at 4i.
    const HudRect& icon = g.layers[0].rects[std::size_t(i) * 4];
    // The gap of 6 and the icon's side of 36 both double at scale 2, so the icon starts 84 px left
    // of the plate.
    EXPECT_FLOAT_EQ(icon.pos.x, r.x - 6 * 2 - 36 * 2);
    EXPECT_FLOAT_EQ(icon.pos.y + icon.size.y / 2, r.y + r.w / 2);
    EXPECT_FLOAT_EQ(icon.size.x, 72);
    EXPECT_EQ(g.layers[0].rects[std::size_t(i) * 4 + 1].pos, glm::vec2(r.x, r.y));
  }
  EXPECT_NE(find_text(g, 1, "1.5"), nullptr);
  EXPECT_NE(find_text(g, 1, "13"), nullptr);  // 12.5 rounded up
}

TEST(HudWorld, BannerErrorLineAndFloaters) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    hud::HudState st = at_size(z);
    st.banner = "You died";
    st.error = std::pair{std::string("Out of range"), 0.5f};
    // Floating numbers come with screen positions already worked out, so they stay at (300, 200)
    // at both scales while their outlines follow their alpha.
    st.floaters = {{"-12", {300, 200}, 0.25f, 0xFF6B6B}, {"+7.5", {310, 210}, 1.0f, 0x7CFF9A}};
    const HudFrame f = hud::build(st, half_size());
    const HudText* banner = find_text(f, 1, "You died");
    ASSERT_NE(banner, nullptr);
    EXPECT_FLOAT_EQ(banner->x, z.w / 2);
    EXPECT_FLOAT_EQ(banner->y, 154 * s);
    EXPECT_FLOAT_EQ(banner->size, 24 * s);
    EXPECT_EQ(banner->font, HudFont::DisplayBold);
    const HudText* error = find_text(f, 1, "Out of range");
    ASSERT_NE(error, nullptr);
    EXPECT_FLOAT_EQ(error->y, 120 * s);
    EXPECT_FLOAT_EQ(error->color.a, 0.5f);
    // An outline fades with its text: 0.55 x 0.5 for the error line, and 0.6 x 0.25 = 0.15 for the
    // first number below.
    EXPECT_FLOAT_EQ(error->outline, 0.275f);
    const HudText* hit = find_text(f, 1, "-12");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(glm::vec2(hit->x, hit->y), glm::vec2(300, 200));
    EXPECT_FLOAT_EQ(hit->outline, 0.15f);
    // In list order, after the banner and the error line.
    EXPECT_EQ(f.layers[1].texts.back().text, "+7.5");
  }
}

TEST(HudWorld, TooltipAnchorsAndEdges) {
  struct Case {
    float w, h;
    std::size_t slot;
    std::string about;
    float x, y, width;
  } cases[] = {
      // Over slot 0: 24 + 150 wide, centred on the slot (553 + 38).
      {1440, 900, 0, "Hits", 591 - 87, 700, 174},
      {1440, 900, hud::attack_slot, "Hits", 510 - 87, 709, 174},
      {2880, 1800, 1, "Hits", (1278 + 76) - 174, 1400, 348},
      // Wider than the room left of its centre: 8s from the left edge.
      {1440, 900, 0, std::string(200, 'x'), 8, 700, 24 + 1200},
      // A window narrower than the box: still 8s from the left.
      {400, 300, 0, std::string(200, 'x'), 4, 300 - 63 - 4 - 33, 12 + 600},
  };
  // The box is centred on its slot, then kept inside the left margin. The 1,224 px box would start
  // at 591 - 612 = -21 and is moved to 8. The 400 x 300 window is drawn at scale 0.5, so its box
  // is 612 wide and the margin is 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " slot " << c.slot);
    hud::HudState st;
    st.screen = {c.w, c.h};
    st.tooltip = hud::Tooltip{"Strike", "3 m", c.about, c.slot};
    const HudFrame f = hud::build(st, half_size());
    ASSERT_FALSE(f.layers[1].rects.empty());
    // The tooltip's box is the last panel of layer 1, so it covers the others there.
    const HudRect& box = f.layers[1].rects.back();
    EXPECT_FLOAT_EQ(box.pos.x, c.x);
    EXPECT_FLOAT_EQ(box.pos.y, c.y);
    EXPECT_FLOAT_EQ(box.size.x, c.width);
    const HudText* title = find_text(f, 1, "Strike");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font, HudFont::Bold);
    EXPECT_FLOAT_EQ(title->x, c.x + 12 * hud::scale(c.w, c.h));
  }
}

// ---- Chat panel and ping flags -----------------------------------------------

hud::ChatLine line(std::string text, std::string tag = "", std::string sender = "") {
  hud::ChatLine l;
  l.tag = std::move(tag);
  l.sender = std::move(sender);
  l.text = std::move(text);
  l.sender_rgb = 0x4C8DFF;
  return l;
}

TEST(HudChat, PanelInputAndNewestLineAtTwoSizes) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    hud::HudState st = at_size(z);
    st.chat.lines = {line("older"), line("hello", "[Team]", "Bob")};
    // The channel's tag first, then what has been typed so far.
    st.chat.input = std::pair{std::string("[All]"), std::string("typed")};
    st.chat.caret = true;
    const HudFrame f = hud::build(st, half_size());
    // Panel (16, 569) to (436, 769); input box (22, 741), 408 x 24.
    EXPECT_NE(find_rect(f, 0, {16 * s, 569 * s}, {420 * s, 200 * s}), nullptr);
    EXPECT_NE(find_rect(f, 0, {22 * s, 741 * s}, {408 * s, 24 * s}), nullptr);
    const HudText* tag = find_text(f, 0, "[All]");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->color, hud::rgba(0xFF8A3D, 1.0f));
    EXPECT_FLOAT_EQ(tag->y, 753 * s);
    const HudText* typed = find_text(f, 0, "typed|");
    ASSERT_NE(typed, nullptr);
    // The tag's five characters take 31.25 and a gap of 6 follows, so at scale 1 the typed text
    // starts at 63.25.
    EXPECT_FLOAT_EQ(typed->x, 26 * s + 5 * 6.25f * s + 6 * s);
    // The newest line's row centred at 769 - 32 - 17 + 8.5 = 728.5.
    const HudText* hello = find_text(f, 0, "hello");
    ASSERT_NE(hello, nullptr);
    EXPECT_FLOAT_EQ(hello->y, 728.5f * s);
    // The sender is drawn as "Bob:", but the space after it still counts in the advance: 26 +
    // 43.75 + 31.25 = 101.
    EXPECT_FLOAT_EQ(hello->x, 26 * s + 7 * 6.25f * s + 5 * 6.25f * s);  // after "[Team] " and "Bob: "
    EXPECT_EQ(hello->color, hud::rgba(0xE8EDF3, 1.0f));
    const HudText* sender = find_text(f, 0, "Bob:");
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->font, HudFont::SemiBold);
    EXPECT_NE(find_text(f, 0, "[Team]"), nullptr);
    const HudText* older = find_text(f, 0, "older");
    ASSERT_NE(older, nullptr);
    // One row of 17 above the newest: 728.5 - 17.
    EXPECT_FLOAT_EQ(older->y, 711.5f * s);
    EXPECT_EQ(older->color, hud::rgba(0xA9B4C0, 1.0f));  // no tag: grey
  }
}

TEST(HudChat, ClosedAndCombatTabs) {
  hud::HudState closed;
  const HudFrame f = hud::build(closed, half_size());
  // With no input and the combat tab off, the panel isn't drawn and its tabs are faded to 0.55.
  // The tab's own alpha of 0.1 becomes 0.055.
  EXPECT_EQ(find_rect(f, 0, {16, 569}, {420, 200}), nullptr);
  const HudRect* tab = find_rect(f, 0, {22, 572}, {62, 20});
  ASSERT_NE(tab, nullptr);
  EXPECT_FLOAT_EQ(tab->fill.a, 0.055f);
  const HudText* chat = find_text(f, 0, "Chat");
  ASSERT_NE(chat, nullptr);
  EXPECT_FLOAT_EQ(chat->color.a, 0.55f);
  EXPECT_FLOAT_EQ(chat->outline, 0.6f);
  EXPECT_EQ(chat->color, hud::rgba(0xE8EDF3, 0.55f));
  EXPECT_EQ(find_text(f, 0, "Combat")->color, hud::rgba(0xA9B4C0, 0.55f));

  hud::HudState combat;
  // Choosing the combat tab opens the panel without any input line, and the highlighted tab moves
  // from x = 22 to 22 + 62 + 4 = 88.
  combat.chat.combat = true;
  combat.chat.lines = {line("Bob hits you for 12.")};
  const HudFrame g = hud::build(combat, half_size());
  EXPECT_NE(find_rect(g, 0, {16, 569}, {420, 200}), nullptr);
  EXPECT_EQ(find_rect(g, 0, {22, 572}, {62, 20}), nullptr);
  EXPECT_NE(find_rect(g, 0, {88, 572}, {62, 20}), nullptr);
  const HudText* entry = find_text(g, 0, "Bob hits you for 12.");
  ASSERT_NE(entry, nullptr);
  // With no input box the rows start 5 above the panel's bottom, not 32, which centres the newest
  // at 755.5.
  EXPECT_FLOAT_EQ(entry->y, 769 - 5 - 17 + 8.5f);
  EXPECT_FLOAT_EQ(entry->outline, 0.0f);
}

TEST(HudChat, AFullHistoryShowsTheNewestThatFit) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    hud::HudState st = at_size(z);
    for (int i = 0; i < 60; ++i) st.chat.lines.push_back(line("line " + std::to_string(i)));
    st.chat.lines[58].alpha = 0.0f;  // faded out: skipped, takes no room
    const HudFrame f = hud::build(st, half_size());
    // From 769 - 5 up to 569 + 26: nine rows of 17.
    std::vector<std::string> shown;
    for (const HudText& t : f.layers[0].texts) {
      if (t.text.rfind("line ", 0) == 0) shown.push_back(t.text);
    }
    // Newest first, as rows are laid from the bottom up. The top of the ninth is at 764 - 9 x 17 =
    // 611; a tenth would start at 594, above the limit of 595.
    const std::vector<std::string> want = {"line 59", "line 57", "line 56", "line 55", "line 54",
                                           "line 53", "line 52", "line 51", "line 50"};
    EXPECT_EQ(shown, want);
    EXPECT_FLOAT_EQ(find_text(f, 0, "line 50")->y, (764 - 9 * 17 + 8.5f) * s);
    EXPECT_FLOAT_EQ(find_text(f, 0, "line 50")->outline, 0.7f);  // closed panel
  }
}

TEST(HudChat, WrapRows) {
  const hud::Measure m = half_size();  // 6.25 px a character at scale 1
  // Words that no longer fit the first row start the second at the left edge.
  hud::HudState st;
  st.chat.lines = {line("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk", "[All]", "Someone")};
  const HudFrame f = hud::build(st, m);
  // The second argument is the room in the first row, here what the tag and sender leave of 400:
  // 400 - 37.5 - 56.25 = 306.25, or 49 characters. Ten words of four with nine spaces fill it
  // exactly. Later rows have the full 400.
  const std::vector<std::string> rows =
      hud::wrap(st.chat.lines[0].text, 400 - 6 * 6.25f - 9 * 6.25f, 1.0f, m);  // "[All] ", "Someone: "
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj");  // 306.25 px of 306.25
  EXPECT_EQ(rows[1], "kkkk");
  const HudText* second = find_text(f, 0, rows[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_FLOAT_EQ(second->x, 26);

  // One 80-character word: broken by characters, no row wider than its room.
  const std::string word(80, 'w');
  // The word needs 500 px, more than a whole row of 400, so it is broken at once and fills the
  // first row's 300 instead of moving down.
  const std::vector<std::string> split = hud::wrap(word, 300, 1.0f, m);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].size(), 48u);  // 300 / 6.25
  EXPECT_EQ(split[1].size(), 32u);
  // A first word that fits a whole row but not the first: the first row stays empty.
  const std::vector<std::string> pushed = hud::wrap(std::string(40, 'v'), 200, 1.0f, m);
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0], "");
  // Double spaces keep an empty word; an empty text is one empty row.
  EXPECT_EQ(hud::wrap("a  b", 400, 1.0f, m), std::vector<std::string>{"a  b"});
  EXPECT_EQ(hud::wrap("", 400, 1.0f, m), std::vector<std::string>{""});
  // Scale 2: the same rows against twice the room at twice the size.
  EXPECT_EQ(hud::wrap(word, 600, 2.0f, m), split);
}

TEST(HudChat, ALongTypedLineShowsItsEnd) {
  hud::HudState st;
  st.chat.input = std::pair{std::string("[Team]"), std::string(100, 'a') + "END"};
  const HudFrame f = hud::build(st, half_size());
  // The typed text starts at 69.5 and may run to 420. That leaves 350.5 px, or 56 of the 103
  // characters, cut from the front so the end being typed stays in view.
  const float x0 = 26 + 6 * 6.25f + 6;
  const HudText* typed = nullptr;
  for (const HudText& t : f.layers[0].texts) {
    // Exact comparison works here because each part of x0 is a binary fraction, so the sum has no
    // rounding error.
    if (t.x == x0) typed = &t;
  }
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(ends_with(typed->text, "END")) << typed->text;
  EXPECT_LE(chars(typed->text) * 6.25f, 420 - x0);
  EXPECT_GT((chars(typed->text) + 1) * 6.25f, 420 - x0);
  EXPECT_EQ(find_text(f, 0, "[Team]")->color, hud::rgba(0x9CC2FF, 1.0f));
}

TEST(HudPings, FlagsPopFadeAndPointFromTheEdge) {
  hud::HudState st;
  hud::PingView young;
  young.pos = {500, 400};
  // Young enough to be popping still and, with 0.25 s left, already half faded.
  young.age = 0.1f;
  young.left = 0.25f;
  young.distance = 12.4f;
  young.warning = true;
  hud::PingView below = young;
  below.edge = true;
  below.dir = {0, 1};
  below.age = 1.0f;
  below.left = 5.0f;
  below.warning = false;
  hud::PingView left_edge = below;
  // The sideways part is the larger one, so this flag points left and not down.
  left_edge.dir = {-0.8f, 0.6f};
  st.pings = {young, below, left_edge};
  const HudFrame f = hud::build(st, half_size());
  const auto& rects = f.layers[1].rects;
  ASSERT_EQ(rects.size(), 3u);
  // 0.875 is 1 - 0.5³, halfway through a cubic pop from 1.35 to 1: 30 x 1.04375 = 31.3 px.
  EXPECT_NEAR(rects[0].size.x, 30 * (1.35f - 0.35f * 0.875f), 1e-4f);
  EXPECT_TRUE(rects[0].ellipse);
  EXPECT_FLOAT_EQ(rects[0].fill.a, 0.95f * 0.5f);
  EXPECT_EQ(rects[0].fill.r, 1.0f);  // FF6A3D, a warning
  const HudText* down = find_text(f, 1, "\xE2\x96\xBC");
  ASSERT_NE(down, nullptr);
  EXPECT_FLOAT_EQ(down->y, 400 + 15 + 12);
  // A flag on the bottom edge shows its distance above its ring.
  const HudText* distance = find_text(f, 1, "12 m", 1);
  ASSERT_NE(distance, nullptr);
  EXPECT_FLOAT_EQ(distance->y, 400 - 25);
  EXPECT_FLOAT_EQ(find_text(f, 1, "12 m", 0)->y, 400 + 10 + rects[0].size.x / 2);
  EXPECT_NE(find_text(f, 1, "\xE2\x97\x80"), nullptr);
  EXPECT_EQ(count_texts(f, 1, "i"), 2u);
  EXPECT_EQ(count_texts(f, 1, "!"), 1u);
}

// ---- Score panel and minimap ---------------------------------------------------

TEST(HudMap, ScorePanelAtTwoSizes) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    const HudFrame f = hud::build(at_size(z), half_size());
    const float sx = z.w / 2 - 280 * s;
    EXPECT_NE(find_rect(f, 0, {sx, 14 * s}, {560 * s, 66 * s}), nullptr);
    EXPECT_FLOAT_EQ(find_text(f, 0, "BLUE")->x, sx + 18 * s);
    EXPECT_EQ(find_text(f, 0, "ORANGE")->align, 2);
    EXPECT_EQ(count_texts(f, 0, "0"), 2u);
    const char* letters[] = {"A", "B", "C", "D", "E"};
    for (int k = 0; k < 5; ++k) {
      // Five boxes of 30 at steps of 38 span 4 x 38 + 30 = 182, so the row starts half of that,
      // 91, left of the middle.
      const float left = z.w / 2 - 91 * s + 38 * s * static_cast<float>(k);
      EXPECT_NE(find_rect(f, 0, {left, 27 * s}, {30 * s, 30 * s}), nullptr) << k;
      EXPECT_FLOAT_EQ(find_text(f, 0, letters[k])->x, left + 15 * s);
    }
    // The right-hand bar runs from 6 to 262 past the middle, which leaves the same margin of 18 to
    // the panel's edge as "BLUE" has on the left.
    EXPECT_NE(find_rect(f, 0, {z.w / 2 + 6 * s, 70 * s}, {256 * s, 3 * s}), nullptr);
    EXPECT_NE(find_text(f, 0, "Capture points arrive in milestone 4"), nullptr);
  }
}

TEST(HudMap, MinimapPointsAndLayering) {
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.w);
    const float s = z.s;
    const hud::Layout l = hud::layout(z.w, z.h);
    // The map's inner square lies 8 inside its panel, which starts 206 from the right edge and 16
    // from the top.
    const float ix = z.w - 198 * s, iy = 24 * s, side = 174 * s;
    // 200 is half the width of the ground, so the origin falls in the middle of the map and x =
    // 200 on its right edge.
    EXPECT_EQ(hud::map_point({0, 0}, 200, l), glm::vec2(ix + side / 2, iy + side / 2));
    EXPECT_EQ(hud::map_point({200, 0}, 200, l).x, ix + side);
    EXPECT_EQ(hud::map_point({500, 0}, 200, l).x, ix + side);  // sticks to the edge
    EXPECT_EQ(hud::map_point({0, 200}, 200, l).y, iy);         // +z runs up
    // A NaN coordinate lands on the left edge instead of spreading into the drawn position, and a
    // huge negative z sticks to the bottom.
    EXPECT_EQ(hud::map_point({NAN, -1e9f}, 200, l), glm::vec2(ix, iy + side));

    hud::HudState st = at_size(z);
    // The own marker is listed first but must be drawn last, above the others and the ping.
    st.blips = {{{0, 0}, 0xFFFFFF, 0.0f, true}, {{100, 0}, 0xFF8A3D, 0.0f, false}};
    hud::PingView ping;
    ping.map = {-200, 0};
    ping.left = 5;
    st.pings = {ping};
    const HudFrame f = hud::build(st, half_size());
    const auto& rects = f.layers[0].rects;
    // The minimap's panels end layer 0, so they are counted from the back. The check keeps n - 5
    // from wrapping round below zero.
    ASSERT_GE(rects.size(), 5u);
    const std::size_t n = rects.size();
    // Panel, the other player, the ping marker, the own marker and its facing dot.
    EXPECT_EQ(rects[n - 5].pos, glm::vec2(z.w - 206 * s, 16 * s));
    EXPECT_EQ(rects[n - 4].fill, hud::rgba(0xFF8A3D, 1.0f));
    // x = 100 lies at (100 + 200) / 400 = 0.75 of the side; 3.5 is half the marker's 7 px.
    EXPECT_FLOAT_EQ(rects[n - 4].pos.x + 3.5f * s, ix + side * 0.75f);
    EXPECT_FLOAT_EQ(rects[n - 3].size.x, 12 * s);
    EXPECT_FLOAT_EQ(rects[n - 3].pos.x + 6 * s, ix);
    EXPECT_FLOAT_EQ(rects[n - 2].size.x, 9 * s);
    EXPECT_EQ(rects[n - 2].border, glm::vec4(0, 0, 0, 0.6f));
    // Yaw 0 faces +z: the dot 8s above the marker.
    EXPECT_FLOAT_EQ(rects[n - 1].pos.y + 2 * s, iy + side / 2 - 8 * s);
  }
}

// ---- The combat log's wheel -------------------------------------------------

TEST(HudChat, TheWheelScrollsOnlyOverThePanel) {
  struct Case {
    float x, y, w, h;
    bool in;
  } cases[] = {
      {16, 569, 1440, 900, true},      {436, 769, 1440, 900, true},    {15.9f, 600, 1440, 900, false},
      {200, 769.1f, 1440, 900, false}, {32, 1138, 2880, 1800, true},   {873, 1300, 2880, 1800, false},
      {8, 150, 400, 300, true},        {8, 134.4f, 400, 300, false},
  };
  // The edges count as inside. At 400 x 300 the scale is 0.5 and the panel keeps its distance from
  // the bottom: its top is 300 - (900 - 569) / 2 = 134.5, so 134.4 is just outside.
  for (const Case& c : cases) EXPECT_EQ(hud::chat_at(c.x, c.y, c.w, c.h), c.in) << c.x << ", " << c.y;
}

}  // namespace
