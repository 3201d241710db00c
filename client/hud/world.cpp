// Nameplates, the banner, the error line, floating numbers and the tooltip.

#include <algorithm>
#include <string>

#include "client/hud/layout.hpp"
#include "client/hud/parts.hpp"

namespace hud {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;

namespace {

// Plates farther than this are not drawn.
constexpr float plate_reach = 30.0f;

// The negated comparison makes a NaN fraction count as dead, along with zero and anything below
// it.
bool dead(const Plate& plate) { return !(plate.hp_frac > 0.0f); }

// Both plate_rect() and nameplates() get the name here, so the width measured is that of the text
// drawn. Names are cut to 130 units.
std::string plate_name(const Plate& plate, float s, const Measure& measure) {
  return fit(plate.name, 13.0f * s, HudFont::SemiBold, 130.0f * s, measure);
}

std::string plate_right(const Plate& plate) { return dead(plate) ? "Dead" : metres(plate.distance); }

}  // namespace

// Returns x, y, width and height in pixels. The anchor is the middle of the bottom edge, so the
// plate stands on it.
glm::vec4 plate_rect(const Plate& plate, float s, const Measure& measure) {
  // The 26 is 8 of padding on each side and 10 between the texts. At scale 1 a name 60 wide and a
  // right text 25 wide give 111, while 30 and 20 give 76, which is raised to 90.
  const float width =
      std::max(90.0f * s, 26.0f * s + text_width(measure, plate_name(plate, s, measure), 13.0f * s, HudFont::SemiBold) +
                              text_width(measure, plate_right(plate), 11.0f * s, HudFont::Regular));
  return {plate.anchor.x - width / 2.0f, plate.anchor.y - 31.0f * s, width, 31.0f * s};
}

void nameplates(HudFrame& f, const HudState& state, const Layout& l, const Measure& measure) {
  const float s = l.s;
  for (const Plate& plate : state.plates) {
    if (!(plate.distance <= plate_reach)) continue;  // a distance of no number too
    const glm::vec4 r = plate_rect(plate, s, measure);
    const float x = r.x, y = r.y, w = r.z, h = r.w;
    // The icon ends 6 left of the plate and is centred on its height.
    if (plate.effect) cc_icon_with(f, *plate.effect, {x - 6.0f * s - 36.0f * s, y + h / 2.0f - 18.0f * s, 36.0f * s, 36.0f * s}, s, true);

    HudRect body = panel({x, y}, {w, h}, 7.0f * s, 0.55f);
    // The target is tested first, so a plate that is both targeted and hovered gets the target's
    // look. Only the border's alpha is set, which keeps the colour from panel().
    if (plate.targeted) {
      body.border.a = 0.95f;
      body.border_width = 1.5f * s;
      body.glow = 7.0f * s;
    } else if (plate.hovered) {
      body.fill.a = 0.68f;
      body.border.a = 0.45f;
      body.border_width = 1.25f * s;
    }
    f.rect(0, body);
    const bool down = dead(plate);
    f.text(0, text_at(plate_name(plate, s, measure), {x + 8.0f * s, y + 12.0f * s}, 13.0f * s,
                      rgba(down ? colors::grey : colors::text, 1.0f), 0.0f, align::left, HudFont::SemiBold));
    f.text(0, text_at(plate_right(plate), {x + w - 8.0f * s, y + 12.0f * s}, 11.0f * s,
                      rgba(down ? colors::banner_red : colors::grey, 1.0f), 0.0f, align::right, HudFont::Regular));
    f.rect(0, filled({x + 8.0f * s, y + 22.0f * s}, {w - 16.0f * s, 4.0f * s}, 2.0f * s, rgba(colors::white, 0.1f)));
    // The fill is a share of the same inner width as the track behind it: a plate 111 wide at
    // scale 1 has 95, so half health fills 47.5.
    f.rect(0, filled({x + 8.0f * s, y + 22.0f * s}, {(w - 16.0f * s) * unit_clamp(plate.hp_frac), 4.0f * s}, 2.0f * s,
                     rgba(plate.blue ? colors::blue : colors::orange_team, 1.0f)));
  }
}

void banner(HudFrame& f, const HudState& state, const Layout& l) {
  if (!state.banner) return;
  f.text(1, text_at(*state.banner, {l.w / 2.0f, 154.0f * l.s}, 24.0f * l.s, rgba(colors::banner_red, 1.0f), 0.7f,
                    align::centre, HudFont::DisplayBold));
}

void error_line(HudFrame& f, const HudState& state, const Layout& l) {
  if (!state.error) return;
  const auto& [text, a] = *state.error;
  // The message's alpha also scales the 0.55, so both fade at the same pace.
  f.text(1, text_at(text, {l.w / 2.0f, 120.0f * l.s}, 17.0f * l.s, rgba(colors::red, a), 0.55f * a, align::centre,
                    HudFont::SemiBold));
}

void floaters(HudFrame& f, const HudState& state, const Layout& l) {
  for (const Floater& floater : state.floaters) {
    f.text(1, text_at(floater.text, floater.pos, 24.0f * l.s, rgba(floater.rgb, floater.alpha), 0.6f * floater.alpha,
                      align::centre, HudFont::DisplayBold));
  }
}

// The box has a fixed height of 66 units for its three lines, and its width follows the widest of
// them.
void tooltip(HudFrame& f, const HudState& state, const Layout& l, const Measure& measure) {
  if (!state.tooltip) return;
  const Tooltip& tip = *state.tooltip;
  const float s = l.s;
  // The attack slot has its own place and size. The other slots are counted from the left of the
  // bar in steps of 86, each 76 wide with a gap of 10, so slot 2 starts 172 units in.
  float anchor_left = l.attack_left, anchor_top = l.attack_top, anchor_width = l.attack_side;
  if (tip.slot != attack_slot) {
    anchor_left = l.bar_left + 86.0f * s * static_cast<float>(tip.slot);
    anchor_top = l.bar_top;
    anchor_width = 76.0f * s;
  }
  // 12 of padding on each side plus the widest line, but at least 150 for the text, so the box is
  // never narrower than 174 units.
  const float w = 24.0f * s + std::max({150.0f * s, text_width(measure, tip.title, 14.0f * s, HudFont::Bold),
                                        text_width(measure, tip.stats, 12.0f * s, HudFont::Regular),
                                        text_width(measure, tip.about, 12.0f * s, HudFont::Regular)});
  // Centred over its anchor and kept 8s inside the screen; on a screen
  // narrower than the box the left edge wins.
  const float x = std::max(std::min(anchor_left + anchor_width / 2.0f - w / 2.0f, l.w - w - 8.0f * s), 8.0f * s);
  // Puts the bottom edge 8 units above the anchor.
  const float y = anchor_top - 8.0f * s - 66.0f * s;
  HudRect box = filled({x, y}, {w, 66.0f * s}, 8.0f * s, rgba(colors::panel, 0.92f));
  box.border = rgba(colors::white, 0.18f);
  box.border_width = 1.0f;
  f.rect(1, box);
  f.text(1, text_at(tip.title, {x + 12.0f * s, y + 15.0f * s}, 14.0f * s, rgba(colors::text, 1.0f), 0.0f, align::left,
                    HudFont::Bold));
  f.text(1, text_at(tip.stats, {x + 12.0f * s, y + 33.0f * s}, 12.0f * s, rgba(colors::grey, 1.0f), 0.0f, align::left,
                    HudFont::Regular));
  f.text(1, text_at(tip.about, {x + 12.0f * s, y + 51.0f * s}, 12.0f * s, rgba(colors::text, 0.92f), 0.0f,
                    align::left, HudFont::Regular));
}

}  // namespace hud
