/*
 * Builds the plain text and rectangle records of the HUD and declares the steps that add whole
 * elements to one frame. The steps take the frame by mutable reference but state and layout as
 * const, so a step's output goes into the frame. Steps that depend on text widths are also handed
 * the renderer's `Measure`.
 */
#pragma once
// The steps of hud::build that lay out single elements, shared by the files
// that hold them (units.cpp, world.cpp, chat.cpp, map.cpp) and a text maker.

#include <cstdint>
#include <string>
#include <utility>

#include "client/hud/layout.hpp"

namespace hud {

namespace align {
// Says which part of the text sits at its x: the score panel puts left-aligned text at its left
// inset and right-aligned text at its right one.
inline constexpr std::uint8_t left = 0, centre = 1, right = 2;
}

// Takes the string by value and moves it into the record, so a temporary or a literal costs no
// second copy.
inline engine::HudText text_at(std::string text, glm::vec2 at, float size, glm::vec4 color, float outline,
                               std::uint8_t alignment, engine::HudFont font) {
  engine::HudText t;
  t.text = std::move(text);
  t.x = at.x;
  t.y = at.y;
  t.color = color;
  t.size = size;
  t.outline = outline;
  t.align = alignment;
  t.font = font;
  return t;
}

// A plain rounded box: nothing but its fill.
inline engine::HudRect filled(glm::vec2 pos, glm::vec2 size, float radius, glm::vec4 fill) {
  // Fields not set here keep the defaults of `HudRect`; callers add a border or the ellipse flag
  // to the returned copy before handing it to the frame.
  engine::HudRect r;
  r.pos = pos;
  r.size = size;
  r.radius = radius;
  r.fill = fill;
  return r;
}

// 0..1; not a number gives 0.
inline float unit_clamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

float text_width(const Measure& measure, std::string_view text, float size, engine::HudFont font);

void nameplates(engine::HudFrame& f, const HudState& state, const Layout& l, const Measure& measure);
void own_frame(engine::HudFrame& f, const HudState& state, const Layout& l, const Measure& measure);
void chat_panel(engine::HudFrame& f, const HudState& state, const Layout& l, const Measure& measure);
void ping_flags(engine::HudFrame& f, const HudState& state, const Layout& l);
void target_frames(engine::HudFrame& f, const HudState& state, const Layout& l, const Measure& measure);
void banner(engine::HudFrame& f, const HudState& state, const Layout& l);
void error_line(engine::HudFrame& f, const HudState& state, const Layout& l);
void floaters(engine::HudFrame& f, const HudState& state, const Layout& l);
void tooltip(engine::HudFrame& f, const HudState& state, const Layout& l, const Measure& measure);
// Takes no `HudState`: what it draws depends on the layout alone.
void score_panel(engine::HudFrame& f, const Layout& l);
void minimap(engine::HudFrame& f, const HudState& state, const Layout& l);

}  // namespace hud
