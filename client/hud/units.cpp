// Unit frames, cast bars, effect icons and the target-of-target box.

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "client/hud/layout.hpp"
#include "client/hud/parts.hpp"

namespace hud {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;

namespace {

// The UTF-8 bytes of the single character U+2026. frame() compares a fitted text with it to tell
// whether only the cut mark is left.
const char* const ellipsis = "\xE2\x80\xA6";

// Health filled 0..1: none without a maximum, at most full.
float health_part(std::uint32_t hp, std::uint32_t max_hp) {
  // Without this test a zero maximum would give infinity, or NaN for 0 / 0, and that would become
  // a bar width.
  if (max_hp == 0) return 0.0f;
  // Both casts come before the division, since whole-number division would give 0 for any health
  // below the maximum. 1500 of 2000 gives 0.75, and 2500 of 2000 is held at 1.
  return std::min(static_cast<float>(hp) / static_cast<float>(max_hp), 1.0f);
}

// The health number is measured before anything is fitted, because it is shown in full and the
// name gets only the width it leaves.
void target_of_target(HudFrame& f, const Mini& mini, const Layout& l, const Measure& measure) {
  const float s = l.s;
  // tot_at() repeats these offsets for its hit test, so moving or resizing the box means changing
  // both places.
  const float bx = l.w / 2.0f + 543.0f * s, by = l.h - 95.5f * s;
  HudRect box = panel({bx, by}, {130.0f * s, 34.0f * s}, 8.0f * s, 0.72f);
  if (mini.me) {
    // The target is after the local player: the box warns in red.
    box.fill = rgba(0x3A1E24, 0.85f);
    box.border = rgba(colors::red, 0.95f);
    box.border_width = 1.5f * s;
  }
  f.rect(0, box);
  const std::string hp = thousands(mini.hp);
  const float hp_width = text_width(measure, hp, 10.5f * s, HudFont::SemiBold);
  const std::uint32_t team = mini.blue ? colors::blue_dark : colors::orange_dark;
  // The name's room is the box width less 8 of padding on each side, the number and a gap of 6. At
  // scale 1 a number 30 wide leaves 130 - 16 - 30 - 6 = 78.
  const std::string name = fit(mini.me ? std::string_view("You") : std::string_view(mini.name), 11.5f * s,
                               HudFont::SemiBold, 130.0f * s - 16.0f * s - hp_width - 6.0f * s, measure);
  f.text(0, text_at(name, {bx + 8.0f * s, by + 11.0f * s}, 11.5f * s, rgba(team, 1.0f), 0.0f, align::left,
                    HudFont::SemiBold));
  f.text(0, text_at(hp, {bx + 122.0f * s, by + 11.0f * s}, 10.5f * s, rgba(colors::grey, 1.0f), 0.0f, align::right,
                    HudFont::SemiBold));
  f.rect(0, filled({bx + 8.0f * s, by + 21.0f * s}, {114.0f * s, 6.0f * s}, 3.0f * s, rgba(colors::white, 0.08f)));
  const float part = health_part(mini.hp, mini.max_hp);
  if (part > 0.0f) {
    f.rect(0, filled({bx + 8.0f * s, by + 21.0f * s}, {114.0f * s * part, 6.0f * s}, 3.0f * s, rgba(team, 1.0f)));
  }
  // The 28 wide icon starts 34 left of the box, which leaves a gap of 6, and 3 down centres it on
  // the height of 34. It carries no countdown.
  if (mini.effect) cc_icon_with(f, *mini.effect, {bx - 34.0f * s, by + 3.0f * s, 28.0f * s, 28.0f * s}, s, false);
}

}  // namespace

// The top row shares one width between name, target and range. The range takes a fixed strip at
// the right, the target reserves a limited part, and the name is fitted to the rest.
void frame(HudFrame& f, const Frame& unit, glm::vec2 pos, float s, const Measure& measure) {
  const float x = pos.x, y = pos.y;
  f.rect(0, panel(pos, {260.0f * s, 58.0f * s}, 10.0f * s, 0.72f));

  float right_edge = x + 248.0f * s;
  if (unit.range) {
    const auto [metres_away, too_far] = *unit.range;
    f.text(0, text_at(metres(metres_away), {right_edge, y + 15.0f * s}, 12.0f * s,
                      rgba(too_far ? colors::red : colors::grey, 1.0f), 0.0f, align::right, HudFont::SemiBold));
    // The range keeps the last 44 units of the row, so the target text now ends at 204 instead of
    // 248.
    right_edge = x + 204.0f * s;
  }
  std::optional<std::string> target;
  float reserve = 0.0f;
  if (unit.target) {
    target = fmt::format("\xE2\x80\xBA {}", *unit.target);
    // The reserve is a gap of 10 plus at most 70, so a long target name can't squeeze out the
    // unit's own. At scale 1 a target 50 wide reserves 60, and one 120 wide reserves 80.
    reserve = 10.0f * s + std::min(text_width(measure, *target, 12.0f * s, HudFont::Regular), 70.0f * s);
  }
  const std::string name =
      fit(unit.name, 14.0f * s, HudFont::SemiBold, right_edge - (x + 12.0f * s) - reserve, measure);
  const float name_width = text_width(measure, name, 14.0f * s, HudFont::SemiBold);
  f.text(0, text_at(name, {x + 12.0f * s, y + 15.0f * s}, 14.0f * s, rgba(colors::text, 1.0f), 0.0f, align::left,
                    HudFont::SemiBold));
  if (target) {
    // The room comes from the name as fitted, not from the reserve, so a short name lets the
    // target grow past 70. At scale 1 without a range, a name 60 wide leaves 248 - 12 - 10 - 60 =
    // 166.
    const float room = right_edge - (x + 12.0f * s) - 10.0f * s - name_width;
    std::string shown = fit(*target, 12.0f * s, HudFont::Regular, room, measure);
    // An ellipsis alone says nothing: then no target text at all.
    if (shown != ellipsis) {
      f.text(0, text_at(std::move(shown), {right_edge, y + 15.0f * s}, 12.0f * s, rgba(colors::grey, 1.0f), 0.0f,
                        align::right, HudFont::Regular));
    }
  }

  f.rect(0, filled({x + 10.0f * s, y + 29.0f * s}, {240.0f * s, 19.0f * s}, 5.0f * s, rgba(colors::white, 0.06f)));
  const float part = health_part(unit.hp, unit.max_hp);
  if (part > 0.0f) {
    f.rect(0, filled({x + 10.0f * s, y + 29.0f * s}, {240.0f * s * part, 19.0f * s}, 5.0f * s,
                     rgba(unit.blue ? colors::blue_dark : colors::orange_dark, 1.0f)));
  }
  // The numbers are the raw ones: health above the maximum is printed as it is, while the bar
  // stops at full.
  f.text(0, text_at(fmt::format("{} / {}", thousands(unit.hp), thousands(unit.max_hp)),
                    {x + 130.0f * s, y + 38.5f * s}, 11.5f * s, rgba(colors::text, 1.0f), 0.35f, align::centre,
                    HudFont::SemiBold));
}

void cast_bar(HudFrame& f, const CastBar& bar, glm::vec2 pos, float s) {
  // This one alpha multiplies the strength of every part below, so the whole bar fades together.
  const float a = unit_clamp(bar.alpha);
  HudRect back = filled(pos, {240.0f * s, 20.0f * s}, 4.0f * s, rgba(colors::panel, 0.8f * a));
  back.border = rgba(colors::white, 0.12f * a);
  back.border_width = 1.0f;
  f.rect(0, back);
  // Drawn also when empty, so the bar keeps its place in the list.
  f.rect(0, filled(pos, {240.0f * s * unit_clamp(bar.progress), 20.0f * s}, 4.0f * s, rgba(bar.rgb, 0.9f * a)));
  const glm::vec4 colour = rgba(colors::text, a);
  f.text(1, text_at(bar.label, {pos.x + 8.0f * s, pos.y + 10.0f * s}, 10.0f * s, colour, 0.5f * a, align::left,
                    HudFont::SemiBold));
  // The time is optional, and one that has run below zero is shown as zero.
  if (bar.left) {
    f.text(1, text_at(base::fixed(std::max(*bar.left, 0.0f), 1) + " s", {pos.x + 232.0f * s, pos.y + 10.0f * s},
                      10.0f * s, colour, 0.5f * a, align::right, HudFont::SemiBold));
  }
}

// The rect holds x, y, width and height, so rect.w is the height. The icon is a square sized by
// the width alone; the height only helps to find the centre.
void cc_icon_with(HudFrame& f, const CcIcon& icon, glm::vec4 rect, float s, bool seconds) {
  // The icon pops in from 1.2 times its size.
  const float k = icon.age < 0.15f ? 1.2f - 0.2f * ease_out(icon.age / 0.15f) : 1.0f;
  // Growth is around the centre, so the icon doesn't shift as it settles. A 44 wide icon at factor
  // 1.2 is 52.8 wide and reaches 4.4 past each side.
  const float d = k * rect.z;
  const glm::vec2 centre{rect.x + rect.z / 2.0f, rect.y + rect.w / 2.0f};
  const glm::vec2 corner = centre - glm::vec2(d / 2.0f);

  HudRect box = filled(corner, {d, d}, 7.0f * s * k, rgba(colors::panel, 0.92f));
  box.border = rgba(icon.rgb, 1.0f);
  box.border_width = 2.0f * s;
  box.glow = 5.0f * s;
  f.rect(0, box);
  f.text(0, text_at(icon.label, centre, 0.62f * d, rgba(icon.rgb, 0.95f), 0.0f, align::centre, HudFont::Bold));

  HudRect veil;
  veil.pos = corner;
  veil.size = {d, d};
  veil.radius = box.radius;
  // The floor of 0.01 keeps a zero total from dividing by zero. With 2 s left of 8 the sweep
  // covers 0.25, and only that remaining part is darkened.
  veil.sweep_remaining = unit_clamp(icon.left / std::max(icon.total, 0.01f));
  veil.sweep_alpha_remaining = 0.6f;
  veil.sweep_alpha_rest = 0.0f;
  f.rect(1, veil);
  if (seconds) {
    f.text(1, text_at(countdown(std::max(icon.left, 0.0f)), {centre.x, centre.y - 0.02f * d}, 0.36f * d,
                      rgba(colors::text, 1.0f), 0.85f, align::centre, HudFont::DisplayBold));
  }
}

// Tests the area of the target-of-target box, edges included. It knows nothing of the state, so it
// also answers true there when no such box is drawn.
bool tot_at(float x, float y, float w, float h) {
  const float s = scale(w, h);
  // 673 is 543 plus the width of 130, and 61.5 is 95.5 less the height of 34. On a 1920 by 1080
  // screen at scale 1 that is x 1503 to 1633 and y 984.5 to 1018.5.
  return w / 2.0f + 543.0f * s <= x && x <= w / 2.0f + 673.0f * s && h - 95.5f * s <= y && y <= h - 61.5f * s;
}

void own_frame(HudFrame& f, const HudState& state, const Layout& l, const Measure& measure) {
  const float s = l.s;
  // The frame is 58 high, so the icon's offset of 7 centres its 44, and the cast bar at 65 starts
  // 7 below the frame.
  const glm::vec2 at{l.w / 2.0f - 513.0f * s, l.h - 117.0f * s};
  frame(f, state.me, at, s, measure);
  if (state.me.effect) cc_icon_with(f, *state.me.effect, {at.x - 50.0f * s, at.y + 7.0f * s, 44.0f * s, 44.0f * s}, s, true);
  if (state.cast) cast_bar(f, *state.cast, {at.x + 10.0f * s, at.y + 65.0f * s}, s);
}

void target_frames(HudFrame& f, const HudState& state, const Layout& l, const Measure& measure) {
  // Without a target the other two are skipped as well, even if the state holds a target of target
  // or a target cast.
  if (!state.target) return;
  const float s = l.s;
  const glm::vec2 at{l.w / 2.0f + 191.0f * s, l.h - 117.0f * s};
  frame(f, *state.target, at, s, measure);
  if (state.target->effect) {
    // The frame ends at 260, so the icon fills 266 to 310. The target-of-target box starts 352
    // from here and its own icon at 318, so the two icons stay 8 apart.
    cc_icon_with(f, *state.target->effect, {at.x + 266.0f * s, at.y + 7.0f * s, 44.0f * s, 44.0f * s}, s, true);
  }
  if (state.tot) target_of_target(f, *state.tot, l, measure);
  if (state.target_cast) cast_bar(f, *state.target_cast, {at.x + 10.0f * s, at.y + 65.0f * s}, s);
}

}  // namespace hud
