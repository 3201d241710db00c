// The score panel at the top centre and the minimap at the top right.

#include <cmath>

#include "client/hud/layout.hpp"
#include "client/hud/parts.hpp"

namespace hud {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;

namespace {

// Takes the centre, while `filled` wants the top-left corner, so the box moves back by half its
// side: side 12 at (100, 50) starts at (94, 44). The corner radius stays 0 because the ellipse
// flag sets the round shape.
HudRect dot(glm::vec2 centre, float side, glm::vec4 fill) {
  HudRect r = filled(centre - glm::vec2(side / 2.0f), {side, side}, 0.0f, fill);
  r.ellipse = true;
  return r;
}

}  // namespace

// World z arrives in `world.y`. Each axis is clamped by itself, so a point out of range slides to
// the nearest edge instead of keeping its bearing. With range 200, (400, 100) gives u = 1 and v =
// 0.25: the right edge, a quarter of the way down.
glm::vec2 map_point(glm::vec2 world, float range, const Layout& l) {
  const float u = unit_clamp(0.5f + 0.5f * world.x / range);
  // Minus because world z grows upwards on the map while screen y grows downwards.
  const float v = unit_clamp(0.5f - 0.5f * world.y / range);
  const float side = 174.0f * l.s;
  // The 174s square sits 8s inside the 190s panel that `minimap` draws; change the two together.
  return {l.w - 198.0f * l.s + u * side, 24.0f * l.s + v * side};
}

// Sizes are in units of s around the screen's middle: the panel is 560s wide, so its left edge
// lies 280s from the centre, and 18s and 542s are equal insets from its sides.
void score_panel(HudFrame& f, const Layout& l) {
  const float s = l.s;
  const float sx = l.w / 2.0f - 280.0f * s;
  f.rect(0, panel({sx, 14.0f * s}, {560.0f * s, 66.0f * s}, 12.0f * s, 0.72f));
  const glm::vec4 text = rgba(colors::text, 1.0f);
  f.text(0, text_at("BLUE", {sx + 18.0f * s, 31.0f * s}, 11.0f * s, rgba(colors::blue, 1.0f), 0.0f, align::left,
                    HudFont::DisplayBold));
  f.text(0, text_at("0", {sx + 18.0f * s, 52.0f * s}, 24.0f * s, text, 0.0f, align::left, HudFont::DisplayBold));
  f.text(0, text_at("ORANGE", {sx + 542.0f * s, 31.0f * s}, 11.0f * s, rgba(colors::orange_team, 1.0f), 0.0f,
                    align::right, HudFont::DisplayBold));
  f.text(0, text_at("0", {sx + 542.0f * s, 52.0f * s}, 24.0f * s, text, 0.0f, align::right, HudFont::DisplayBold));
  const char* const letters[] = {"A", "B", "C", "D", "E"};
  for (int k = 0; k < 5; ++k) {
    // Five 30s boxes at a 38s step span 4 * 38 + 30 = 182s, so starting 91s left of the centre
    // keeps the row centred.
    const float left = l.w / 2.0f - 91.0f * s + 38.0f * s * static_cast<float>(k);
    HudRect box = filled({left, 27.0f * s}, {30.0f * s, 30.0f * s}, 7.0f * s, rgba(colors::white, 0.06f));
    box.border = rgba(colors::white, 0.2f);
    box.border_width = 1.0f;
    f.rect(0, box);
    f.text(0, text_at(letters[k], {left + 15.0f * s, 42.0f * s}, 14.0f * s, rgba(colors::grey, 1.0f), 0.0f,
                      align::centre, HudFont::DisplayBold));
  }
  f.rect(0, filled({sx + 18.0f * s, 70.0f * s}, {256.0f * s, 3.0f * s}, 1.5f * s, rgba(colors::blue, 0.25f)));
  // The left strip ends 6s before the centre (18 + 256 - 280 = -6), so this one starts 6s after
  // it, leaving a 12s gap.
  f.rect(0, filled({l.w / 2.0f + 6.0f * s, 70.0f * s}, {256.0f * s, 3.0f * s}, 1.5f * s,
                   rgba(colors::orange_team, 0.25f)));
  f.text(0, text_at("Capture points arrive in milestone 4", {l.w / 2.0f, 92.0f * s}, 12.0f * s,
                    rgba(colors::grey, 0.9f), 0.5f, align::centre, HudFont::Regular));
}

void minimap(HudFrame& f, const HudState& state, const Layout& l) {
  const float s = l.s;
  f.rect(0, panel({l.w - 206.0f * s, 16.0f * s}, {190.0f * s, 190.0f * s}, 12.0f * s, 0.72f));
  for (const Blip& blip : state.blips) {
    if (!blip.me) f.rect(0, dot(map_point(blip.pos, state.map_range, l), 7.0f * s, rgba(blip.rgb, 1.0f)));
  }
  for (const PingView& ping : state.pings) {
    const std::uint32_t colour = ping.warning ? colors::warning : colors::blue;
    // Full opacity until half a second is left, then a linear fade: 0.25 s left gives 0.5, and 0
    // or less gives 0.
    const float a = unit_clamp(2.0f * ping.left);
    HudRect marker = dot(map_point(ping.map, state.map_range, l), 12.0f * s, rgba(colour, 0.35f * a));
    marker.border = rgba(colour, a);
    marker.border_width = 1.5f * s;
    f.rect(0, marker);
  }
  // The local player last, above the dots and markers, with its facing.
  for (const Blip& blip : state.blips) {
    if (!blip.me) continue;
    const glm::vec2 at = map_point(blip.pos, state.map_range, l);
    HudRect marker = dot(at, 9.0f * s, rgba(colors::white, 1.0f));
    marker.border = {0.0f, 0.0f, 0.0f, 0.6f};
    marker.border_width = 1.0f;
    f.rect(0, marker);
    // Yaw 0 points up the map (+z) and a quarter turn, pi / 2, points right (+x); the cosine is
    // negated because screen y runs down.
    const glm::vec2 facing{std::sin(blip.yaw), -std::cos(blip.yaw)};
    f.rect(0, dot(at + facing * 8.0f * s, 4.0f * s, rgba(colors::white, 0.9f)));
  }
}

}  // namespace hud
