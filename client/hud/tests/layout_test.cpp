/*
 * Checks the tuning parser, the shared number, text and easing rules, and the panels and texts
 * that hud::build lays out from a HudState. A fixed text measure and a screen of 1440 by 900,
 * where the scale is 1, let positions be computed by hand. Panels are found by their index in a
 * layer, so these tests depend on the drawing order, while texts are mostly found by their
 * content. The hit tests then compare hud::slot_at with the boxes that build draws, since both
 * must agree on the edges.
 */
#include "client/hud/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <limits>

namespace {

using abilities::SlotState;
using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;
using engine::HudText;

// A measure where every character is 10 px wide and "…" too, so widths are
// easy to predict.
hud::Measure fixed_measure() {
  return [](std::string_view text, float size, HudFont) {
    float n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts characters.
      // An accented letter of two bytes is 10 px wide, like a plain one.
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) n += 1;
    }
    return std::pair<float, float>(n * 10.0f, std::ceil(1.25f * size));
  };
}

// ---- Tuning ----------------------------------------------------------------------

TEST(HudTuning, MissingTableOrKeysTakeTheDefaults) {
  // Tables other than [hud] and unknown keys are ignored, and a key that is set leaves the others
  // at their defaults. A whole number is accepted where a float is stored, and a negative value is
  // passed on unchanged.
  const hud::Tuning defaults;
  EXPECT_EQ(hud::parse_tuning(""), defaults);
  EXPECT_EQ(hud::parse_tuning("[water]\nlevel = 3\n[water.look]\nx = \"y\"\n"), defaults);
  auto squash = hud::parse_tuning("[hud]\nsquash = 1\n");
  ASSERT_TRUE(squash) << squash.error();
  hud::Tuning want = defaults;
  want.squash = 1.0f;
  EXPECT_EQ(*squash, want);
  auto ring = hud::parse_tuning("[hud]\nring_time = 0.5\nmystery = \"anything\"\n");
  ASSERT_TRUE(ring) << ring.error();
  EXPECT_EQ(ring->ring_time, 0.5f);
  EXPECT_EQ(ring->ring_scale, defaults.ring_scale);
  auto negative = hud::parse_tuning("[hud]\ngcd_darkness = -1\n");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->gcd_darkness, -1.0f);
}

// A file that cannot be used gives an error, not a silent return to the defaults: wrong types, a
// doubled key, a value that is not finite and broken syntax. Only a part of each message is
// compared, so the rest of the wording may change.
TEST(HudTuning, WrongFilesAreErrorsWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"[hud]\nflash_time = \"soon\"\n", "invalid type: string"},
      {"hud = 3\n", "invalid type: integer"},
      {"hud = [0.8, 1.2]\n", "invalid type: sequence"},
      {"[hud]\nsquash = 0.8\nsquash = 0.9\n", "squash"},
      {"[hud]\nring_time = nan\n", "finite"},
      {"[hud\n", "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = hud::parse_tuning(c.text);
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().find(c.says), std::string::npos) << t.error();
  }
}

TEST(HudTuning, TheShippedFileHoldsEveryDefault) {
  std::ifstream in(std::string(KEELBRAND_SOURCE_DIR) + "/config/hud.toml");
  std::stringstream text;
  text << in.rdbuf();
  auto t = hud::parse_tuning(text.str());
  ASSERT_TRUE(t) << t.error();
  // This check alone would also pass for a missing file, because the text would be empty and an
  // empty text parses to the defaults. The search for the keys below is what fails then.
  EXPECT_EQ(*t, hud::Tuning{});
  // Every key is written out, not left to its default.
  for (const char* key : {"squash", "overshoot", "squash_time", "peak_time", "punch_time", "burst_time", "burst_alpha",
                          "ring_time", "ring_scale", "fail_flash_time", "gcd_darkness", "flash_time", "error_time",
                          "queue_window", "damage_time"}) {
    // The line break in front and the " = " behind pin the whole key at the start of a line.
    // Without them "flash_time" would be found inside "fail_flash_time", and a key that is
    // commented out would count.
    EXPECT_NE(text.str().find(std::string("\n") + key + " = "), std::string::npos) << key;
  }
}

// ---- Shared rules ------------------------------------------------------------------

TEST(HudLayout, ScaleFollowsTheSmallerRatioDownToHalf) {
  // The scale is the smaller of width / 1440 and height / 900, but at least 0.5. For 1280 by 600
  // the ratios are 0.889 and 0.667, so the height decides; 700 by 2000 gives 0.486 and is raised
  // to 0.5.
  struct Case {
    float w, h, s;
  } cases[] = {{1440, 900, 1.0f},       {2880, 1800, 2.0f}, {1000, 900, 1000.0f / 1440.0f},
               {1280, 600, 600.0f / 900.0f}, {400, 300, 0.5f}, {700, 2000, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    EXPECT_FLOAT_EQ(hud::scale(c.w, c.h), c.s);
  }
  // A NaN side drops out and the other one decides, 2880 / 1440 = 2. With both NaN the lower limit
  // remains.
  EXPECT_FLOAT_EQ(hud::scale(2880, std::numeric_limits<float>::quiet_NaN()), 2.0f);
  EXPECT_EQ(hud::scale(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()), 0.5f);
}

// The room is inclusive and the ellipsis counts against it: four letters and the ellipsis take 50
// px and fit into 59, five would take 60. The ellipsis is returned even where it does not fit
// itself. NaN room fails every comparison and ends the same way.
TEST(HudLayout, FitShortensWithAnEllipsis) {
  const hud::Measure m = fixed_measure();
  struct Case {
    const char* text;
    float room;
    const char* fitted;
  } cases[] = {
      {"Sigrunn", 70, "Sigrunn"},       // all seven letters fit
      {"Sigrunn", 59, "Sigr\xE2\x80\xA6"},  // four letters and the ellipsis, not five
      {"Ash Vale", 50, "Ash\xE2\x80\xA6"},  // the cut after the space drops it
      {"Sigrunn", 5, "\xE2\x80\xA6"},       // room for nothing
      {"\xC3\x89lodie", 30, "\xC3\x89l\xE2\x80\xA6"},  // cut between characters, not bytes
      {"Sigrunn", std::numeric_limits<float>::quiet_NaN(), "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hud::fit(c.text, 12.0f, HudFont::Regular, c.room, m), c.fitted);
  }
}

TEST(HudLayout, NumbersAsThePlayerReadsThem) {
  struct Case {
    std::uint32_t n;
    const char* text;
  } groups[] = {{0, "0"}, {12, "12"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {100000, "100,000"},
                {4294967295u, "4,294,967,295"}};
  for (const Case& c : groups) EXPECT_EQ(hud::thousands(c.n), c.text);
  // Above 3 the countdown shows whole numbers rounded up, below 3 one decimal. So 2.96 reads "3.0"
  // but 3 itself reads "3", and 3.01 already reads "4". Huge values stop at the largest int
  // instead of overflowing.
  struct Count {
    float x;
    const char* text;
  } counts[] = {{2.96f, "3.0"}, {3.0f, "3"}, {3.01f, "4"}, {2.5f, "2.5"}, {0.05f, "0.1"}, {7.2f, "8"},
                {1e20f, "2147483647"}};
  for (const Count& c : counts) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(hud::countdown(c.x), c.text);
  }
  // A half goes up. Formatting with "%.0f" would typically round it to the even 12.
  EXPECT_EQ(hud::metres(12.5f), "13 m");
  // The colour's top byte is ignored; alpha comes from the second argument alone.
  EXPECT_EQ(hud::rgba(0xFF2F5FB3, 0.5f), glm::vec4(0x2F / 255.0f, 0x5F / 255.0f, 0xB3 / 255.0f, 0.5f));
}

// The middle value fits a cubic curve, 1 - 0.5 * 0.5 * 0.5 = 0.875. Without the clamp such a curve
// would return 2 for a fraction of 2.
TEST(HudLayout, EasingClampsItsFraction) {
  EXPECT_EQ(hud::ease_out(0.0f), 0.0f);
  EXPECT_EQ(hud::ease_out(2.0f), 1.0f);
  EXPECT_FLOAT_EQ(hud::ease_out(0.5f), 0.875f);
  EXPECT_EQ(hud::smoothstep(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(hud::smoothstep(0.5f), 0.5f);
}

// ---- Action bar and attack button ----------------------------------------------------

hud::Slot slot(std::uint32_t kind, const char* name = "Strike") {
  hud::Slot s;
  s.key = "1";
  s.name = name;
  s.icon = "S";
  s.state.kind = static_cast<SlotState::Kind>(kind);
  return s;
}

// All four slots are ready and share the name "Strike", so a test that looks for a name must also
// say which occurrence it means.
hud::HudState four_slots(float w, float h) {
  hud::HudState st;
  st.screen = {w, h};
  for (int i = 0; i < 4; ++i) {
    st.slots.push_back(slot(SlotState::Ready));
    st.slots.back().key = std::to_string(i + 1);
  }
  return st;
}

// The panels of layer 0 are, per slot, its body; then the attack button and
// its four sword parts.
const HudRect& body(const HudFrame& f, std::size_t i) { return f.layers[0].rects.at(i); }

// Counts nth from 0 among equal texts; it is lowered only after a match, because && stops at the
// first false operand. The result points into the frame, so the frame must stay alive and
// unchanged while it is used. A text that is absent gives null.
const HudText* find_text(const HudFrame& f, unsigned layer, std::string_view text, std::size_t nth = 0) {
  for (const HudText& t : f.layers[layer].texts) {
    if (t.text == text && nth-- == 0) return &t;
  }
  return nullptr;
}

// Four slots of 76 with gaps of 10 are 334 wide; centred on 720 they start at 553 and follow every
// 86. The attack button ends at 539, 14 before the first slot, and shares the slots' centre line
// at y = 812. The names sit 11 below the slots' bottom edge at 850. The second row of numbers is
// the first one doubled.
TEST(HudActionBar, FourSlotsAtTwoSizes) {
  struct Case {
    float w, h;
    float xs[4];
    float top, side, attack_x, attack_y, attack_side, names_y;
  } cases[] = {
      {1440, 900, {553, 639, 725, 811}, 774, 76, 481, 783, 58, 861},
      {2880, 1800, {1106, 1278, 1450, 1622}, 1548, 152, 962, 1566, 116, 1722},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    // The minimum count is asserted before the loop, so a changed layout fails with a clear
    // message before the panels are read by index.
    HudFrame f = hud::build(four_slots(c.w, c.h), fixed_measure());
    // The slots, the button and its sword come first (no nameplates here).
    ASSERT_GE(f.layers[0].rects.size(), 4u + 1u + 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(body(f, i).pos.x, c.xs[i]);
      EXPECT_FLOAT_EQ(body(f, i).pos.y, c.top);
      EXPECT_FLOAT_EQ(body(f, i).size.x, c.side);
      EXPECT_FLOAT_EQ(body(f, i).radius, c.side * 12.0f / 76.0f);
      const HudText* name = find_text(f, 0, "Strike", i);
      ASSERT_NE(name, nullptr);
      EXPECT_FLOAT_EQ(name->y, c.names_y);
      EXPECT_FLOAT_EQ(name->x, c.xs[i] + c.side / 2.0f);
      EXPECT_EQ(name->font, HudFont::SemiBold);
    }
    const HudRect& attack = body(f, 4);
    EXPECT_FLOAT_EQ(attack.pos.x, c.attack_x);
    EXPECT_FLOAT_EQ(attack.pos.y, c.attack_y);
    EXPECT_FLOAT_EQ(attack.size.x, c.attack_side);
    const HudText* label = find_text(f, 0, "Attack");
    ASSERT_NE(label, nullptr);
    EXPECT_FLOAT_EQ(label->y, c.names_y);
    EXPECT_FLOAT_EQ(label->x, c.attack_x + c.attack_side / 2.0f);
  }
}

TEST(HudActionBar, ReadyGlowsGcdVeilsAndCooldownCountsDown) {
  hud::HudState st = four_slots(1440, 900);
  st.slots[1] = slot(SlotState::Gcd);
  st.slots[1].gcd = 0.5f;
  st.slots[2] = slot(SlotState::Cooldown, "Charge");
  st.slots[2].state.left = 2.5f;
  st.slots[2].state.total = 10.0f;
  // This slot has a cooldown and a gcd at once, and the cooldown wins: the sweep shows 2.5 / 10 =
  // 0.25, not 0.5.
  st.slots[2].gcd = 0.5f;
  st.slots[3] = slot(SlotState::Cooldown, "Stun");
  st.slots[3].state.left = 7.2f;
  st.slots[3].state.total = 10.0f;
  HudFrame f = hud::build(st, fixed_measure());

  EXPECT_FLOAT_EQ(body(f, 0).glow, 6.0f);
  EXPECT_EQ(body(f, 0).border, hud::rgba(0xFFFFFF, 0.85f));
  EXPECT_FLOAT_EQ(body(f, 1).glow, 0.0f);
  // Layer 1 panels: the sweeps of slots 1, 2 and 3, in slot order.
  const auto& veils = f.layers[1].rects;
  ASSERT_EQ(veils.size(), 3u);
  EXPECT_EQ(veils[0].sweep_remaining, 0.5f);
  // A gcd veil darkens just the remaining part, while a cooldown also keeps the rest slightly dark
  // at 0.25.
  EXPECT_EQ(veils[0].sweep_alpha_remaining, 0.6f);
  EXPECT_EQ(veils[0].sweep_alpha_rest, 0.0f);
  EXPECT_EQ(veils[1].sweep_remaining, 0.25f);
  EXPECT_EQ(veils[1].sweep_alpha_remaining, 0.7f);
  EXPECT_EQ(veils[1].sweep_alpha_rest, 0.25f);
  EXPECT_EQ(veils[1].fill.a, 0.0f);
  EXPECT_EQ(veils[1].pos, body(f, 2).pos);
  EXPECT_NE(find_text(f, 1, "2.5"), nullptr);
  // 7.2 s is rounded up for display, by the same rule the countdown test checks.
  const HudText* eight = find_text(f, 1, "8");
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight->font, HudFont::DisplayBold);
  EXPECT_FLOAT_EQ(eight->y, 774 + 38 - 2);
  EXPECT_EQ(eight->outline, 0.85f);
  // The dim icon of a slot on cooldown.
  const HudText* icon = &f.layers[0].texts[4];  // icon, name per slot: slot 2's icon
  EXPECT_EQ(icon->color.a, 0.12f);
  EXPECT_FLOAT_EQ(icon->size, 34.0f);
}

// Each slot gets a different reason for being unusable, and its hint goes to layer 1, above the
// slot's body. The distance of 31.5 reads "32 m" and the locked time of 1.25 reads "1.3", halves
// going up in both.
TEST(HudActionBar, HintsAndLockedNumbers) {
  hud::HudState st = four_slots(1440, 900);
  st.slots[0] = slot(SlotState::OutOfRange);
  st.slots[0].state.value = 31.5f;
  st.slots[1] = slot(SlotState::TooClose);
  st.slots[2] = slot(SlotState::NotFacing);
  st.slots[3] = slot(SlotState::Locked);
  st.slots[3].state.value = 1.25f;
  HudFrame f = hud::build(st, fixed_measure());
  const HudText* far = find_text(f, 1, "32 m");
  ASSERT_NE(far, nullptr);
  EXPECT_FLOAT_EQ(far->y, 774 + 76 - 11);
  EXPECT_EQ(far->color, hud::rgba(0xFFB3B3, 1.0f));
  const HudText* close = find_text(f, 1, "Too close");
  ASSERT_NE(close, nullptr);
  EXPECT_FLOAT_EQ(close->y, 774 + 76 - 11.5f);
  EXPECT_FLOAT_EQ(close->size, 11.0f);
  const HudText* turn = find_text(f, 1, "\xE2\x86\xBB");
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->color, hud::rgba(0xFFC247, 1.0f));
  const HudText* locked = find_text(f, 1, "1.3");
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->color, hud::rgba(0xD9D2FF, 1.0f));
  EXPECT_EQ(body(f, 3).border, hud::rgba(0x7C6BD6, 0.85f));
  EXPECT_TRUE(f.layers[1].rects.empty());  // a locked slot has no sweep
}

// The scale dips to 0.84 at 0.05 s, overshoots to 1.1 at 0.13 s and is back at 1 by 0.28 s. No
// press, or an age below 0, leaves the slot at rest.
TEST(HudActionBar, PressAnimationsFollowTheTuning) {
  const hud::Tuning t;
  struct Case {
    float age, k;
  } cases[] = {{0.0f, 1.0f}, {0.05f, 0.84f}, {0.13f, 1.1f}, {0.28f, 1.0f}, {1.0f, 1.0f}, {-0.1f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    EXPECT_NEAR(hud::press_scale(c.age, t), c.k, 1e-5f);
  }
  EXPECT_EQ(hud::press_scale(std::nullopt, t), 1.0f);
  hud::Tuning zero = t;
  // Durations of zero can come from the config file, so dividing an age by them must not yield NaN
  // or infinity.
  zero.squash_time = 0.0f;
  zero.peak_time = 0.0f;
  EXPECT_TRUE(std::isfinite(hud::press_scale(0.0f, zero)));

  struct Panels {
    float age;
    std::size_t layer1;  // burst and ring
  } panels[] = {{0.1f, 2}, {0.26f, 1}, {0.379f, 1}, {0.38f, 0}};
  // Both panels are there at 0.1 s, the burst has ended by 0.26 s, and the ring goes at exactly
  // 0.38 s, so its end is exclusive.
  for (const Panels& p : panels) {
    SCOPED_TRACE(p.age);
    hud::HudState st = four_slots(1440, 900);
    // With a single slot the panels in layer 1 can come from nothing but its animation.
    st.slots.resize(1);
    st.slots[0].pressed = p.age;
    HudFrame f = hud::build(st, fixed_measure());
    EXPECT_EQ(f.layers[1].rects.size(), p.layer1);
  }
  hud::HudState st = four_slots(1440, 900);
  st.slots.resize(1);
  st.slots[0].pressed = 0.05f;
  HudFrame f = hud::build(st, fixed_measure());
  // The slot shrinks around its centre: 76 * 0.84 = 63.84 wide, with the middle still at x = 591.
  EXPECT_NEAR(body(f, 0).size.x, 76.0f * 0.84f, 1e-3f);
  EXPECT_NEAR(body(f, 0).pos.x + body(f, 0).size.x / 2.0f, 553.0f + 38.0f, 1e-3f);
  EXPECT_TRUE(f.layers[1].rects[0].ellipse);  // the burst
}

TEST(HudActionBar, QueuedAndRefusedBlendTheirBorders) {
  hud::HudState st = four_slots(1440, 900);
  st.slots.resize(1);
  st.slots[0].queued = 0.0f;
  HudFrame queued = hud::build(st, fixed_measure());
  EXPECT_EQ(body(queued, 0).border, hud::rgba(0x9CC2FF, 1.0f));
  EXPECT_FLOAT_EQ(body(queued, 0).glow, 8.0f);
  st.slots[0].refused = 0.1f;
  HudFrame both = hud::build(st, fixed_measure());
  // After 0.1 s of the 0.35 s flash, 0.714 of it remains, and the border is mixed by that share
  // from the queued blue towards red. The red channel becomes 0.612 + 0.388 * 0.714 = 0.889.
  const float f = 1.0f - 0.1f / 0.35f;
  glm::vec4 from = hud::rgba(0x9CC2FF, 1.0f), to = hud::rgba(0xFF6B6B, 1.0f);
  glm::vec4 want = from + (to - from) * f;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(body(both, 0).border[c], want[c], 1e-6f);
  EXPECT_GT(body(both, 0).border.r, 0.85f);  // most of the way to red
  EXPECT_FLOAT_EQ(body(both, 0).border_width, 2.0f);
  st.slots[0].hovered = true;
  // Hovering adds 0.5 to the width. body() returns a reference into a temporary frame here, which
  // is valid because the width is read within the same expression.
  EXPECT_FLOAT_EQ(body(hud::build(st, fixed_measure()), 0).border_width, 2.5f);
}

// Being too far wins over not facing when both hold, and the glow needs the button on with neither
// of them. Hovering adds 0.15 to the border's alpha and 0.5 to its width; 0.95 + 0.15 stops at 1.
// The sword is at 1 when on, else at 0.8 with an enemy and 0.35 without.
TEST(HudActionBar, AttackButtonLooks) {
  struct Case {
    bool on, enemy, far, not_facing, hovered;
    std::uint32_t border;
    float border_alpha, width, glow, sword_alpha;
  } cases[] = {
      {false, true, false, false, false, 0xFFFFFF, 0.22f, 1.0f, 0.0f, 0.8f},
      {false, false, false, false, false, 0xFFFFFF, 0.22f, 1.0f, 0.0f, 0.35f},
      {false, false, false, false, true, 0xFFFFFF, 0.37f, 1.5f, 0.0f, 0.35f},
      {true, true, true, true, false, 0xFF6B6B, 0.9f, 2.0f, 0.0f, 1.0f},
      {true, true, false, true, false, 0xFFC247, 0.9f, 2.0f, 0.0f, 1.0f},
      {true, true, false, false, false, 0xFF9A5C, 0.95f, 2.0f, 7.0f, 1.0f},
      {true, true, false, false, true, 0xFF9A5C, 1.0f, 2.5f, 7.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.on << c.enemy << c.far << c.not_facing << c.hovered);
    // There are no slots in this state, so panel 0 is the button itself and panels 1 to 4 are the
    // sword.
    hud::HudState st;
    st.attack.on = c.on;
    st.attack.enemy = c.enemy;
    st.attack.not_facing = c.not_facing;
    st.attack.hovered = c.hovered;
    if (c.far) st.attack.distance = 7.4f;
    HudFrame f = hud::build(st, fixed_measure());
    ASSERT_GE(f.layers[0].rects.size(), 5u);
    EXPECT_EQ(body(f, 0).border, hud::rgba(c.border, c.border_alpha));
    EXPECT_FLOAT_EQ(body(f, 0).border_width, c.width);
    EXPECT_FLOAT_EQ(body(f, 0).glow, c.glow);
    EXPECT_FLOAT_EQ(body(f, 1).fill.a, c.sword_alpha);
    if (c.far) {
      EXPECT_NE(find_text(f, 1, "7 m"), nullptr);
    }
  }
  hud::HudState st;
  HudFrame f = hud::build(st, fixed_measure());
  // Blade, guard, grip, pommel around the button's centre line x = 510.
  EXPECT_FLOAT_EQ(body(f, 1).pos.x, 510 - 1.4f);
  EXPECT_FLOAT_EQ(body(f, 1).pos.y, 783 + 8);
  EXPECT_FLOAT_EQ(body(f, 4).size.y, 3.36f);
  st.attack.on = true;
  // A swing above 1 must not sweep past the full circle, so 1.5 comes out as 1.
  st.attack.swing = 1.5f;
  st.attack.swing_age = 0.1f;
  f = hud::build(st, fixed_measure());
  ASSERT_EQ(f.layers[1].rects.size(), 2u);
  EXPECT_EQ(f.layers[1].rects[0].sweep_remaining, 1.0f);
  EXPECT_EQ(f.layers[1].rects[1].border_width, 2.0f);
  EXPECT_EQ(find_text(f, 0, "Attack")->color, hud::rgba(0xFF9A5C, 1.0f));
}

// Boxes include all their edges: slot 0 covers x from 553 to 629, and 629.01 is already in the
// gap. The count limits which slots can be hit but does not move them, so a sixth slot starts at
// 553 + 5 * 86 = 983.
TEST(HudActionBar, HitTestsShareTheLayoutsEdges) {
  // Stands for no hit in the table; it must not equal any real slot index or hud::attack_slot.
  const std::size_t none = 99;
  struct Case {
    float x, y;
    std::size_t count, want;
  } cases[] = {
      {725 + 38, 774 + 38, 4, 2},  // centre of slot 2
      {553, 774, 4, 0},            // top-left corner
      {629, 850, 4, 0},            // bottom-right corner
      {629.01f, 800, 4, none},     // between slots 0 and 1
      {634, 800, 4, none},
      {639, 800, 4, 1},
      {600, 773.99f, 4, none},
      {481, 783, 4, hud::attack_slot},
      {539, 841, 4, hud::attack_slot},
      {539.01f, 841, 4, none},
      {560, 800, 0, none},  // no slots: slot 0's box is nothing
      {481 + 1, 800, 0, hud::attack_slot},
      {1000, 800, 6, 5},  // a sixth slot runs past the four-slot width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " of " << c.count);
    std::optional<std::size_t> hit = hud::slot_at(c.x, c.y, 1440, 900, c.count);
    EXPECT_EQ(hit.value_or(none), c.want);
  }
  // At odd sizes the corners of every drawn rest box hit their own slot.
  for (auto [w, h] : {std::pair{1000.0f, 900.0f}, std::pair{1337.0f, 771.0f}, std::pair{3001.0f, 1999.0f}}) {
    // These sizes give scales with no exact float value. If build and slot_at rounded an edge
    // differently, a corner of a drawn box would miss its own slot here.
    hud::HudState st = four_slots(w, h);
    HudFrame f = hud::build(st, fixed_measure());
    for (std::size_t i = 0; i < 5; ++i) {
      const HudRect& r = body(f, i);
      // Panel 4 is the attack button, which slot_at reports under its own number and not as a
      // fifth slot.
      std::size_t want = i < 4 ? i : hud::attack_slot;
      for (glm::vec2 p : {r.pos, r.pos + r.size, glm::vec2(r.pos.x, r.pos.y + r.size.y)}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " slot " << i << " at " << p.x << ", " << p.y);
        EXPECT_EQ(hud::slot_at(p.x, p.y, w, h, 4).value_or(none), want);
      }
      if (i == 0) {
        // Just left of the first slot: the gap before the attack button.
        EXPECT_FALSE(hud::slot_at(std::nextafter(r.pos.x, 0.0f), r.pos.y + 1.0f, w, h, 4).has_value());
      }
    }
  }
}

TEST(HudBuild, AnEmptyStateStillDrawsTheAttackButton) {
  HudFrame f = hud::build(hud::HudState{}, fixed_measure());
  // Attack button and sword 5, own frame and its health background 2, the
  // chat tab's panel 1, score panel with boxes and bars 8, minimap 1.
  EXPECT_EQ(f.layers[0].rects.size(), 17u);
  // With no slots there are no icons or names ahead of it, so the button's label is the first
  // text.
  ASSERT_EQ(f.layers[0].texts.size(), 15u);
  EXPECT_EQ(f.layers[0].texts[0].text, "Attack");
  EXPECT_TRUE(f.layers[1].rects.empty());
  EXPECT_TRUE(f.layers[1].texts.empty());
}

}  // namespace
