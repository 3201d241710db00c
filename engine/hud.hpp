#pragma once
// The heads-up display of one frame as plain data: rounded panels and texts in
// two layers, in physical pixels of the surface (origin top-left, y down).
// Colours are sRGB 0..1 with straight alpha; the HUD renderer converts them.
// The layout code fills a fresh frame each frame; the renderer draws it once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace engine {

// The five embedded faces; the code is part of the shaped-text cache key, so
// it is compared and hashed by value (std::hash of an enum).
enum class HudFont : std::uint8_t {
  DisplayBold = 0,    // Space Grotesk 700
  DisplayMedium = 1,  // Space Grotesk 500
  Regular = 2,        // Inter 400
  SemiBold = 3,       // Inter 600
  Bold = 4,           // Inter 700
};
inline constexpr std::size_t hud_font_count = 5;

// One panel: a rounded box (or the ellipse inscribed in it) with fill, an
// inner border band, an outer glow in the border colour and a clockwise
// cooldown sweep whose still-to-go wedge ends at 12 o'clock.
struct HudRect {
  glm::vec2 pos{0.0f};   // top-left corner, px
  glm::vec2 size{0.0f};  // width, height, px
  float radius = 0.0f;   // acts as at most half the smaller side
  glm::vec4 fill{0.0f};
  glm::vec4 border{0.0f};
  float border_width = 0.0f;  // <= 0: no border
  float glow = 0.0f;          // <= 0: no glow
  float sweep_remaining = 0.0f;  // 0..1; <= 0: no sweep at all
  float sweep_alpha_remaining = 0.0f;
  float sweep_alpha_rest = 0.0f;
  bool ellipse = false;
};

// One label, laid out without wrapping; a line break starts a further line.
struct HudText {
  std::string text;
  float x = 0.0f;  // left edge, centre or right edge, by `align`
  float y = 0.0f;  // vertical centre of the first line
  glm::vec4 color{1.0f};
  float size = 14.0f;    // px
  float outline = 0.0f;  // opacity of a black outline; <= 0: none
  std::uint8_t align = 0;  // 0 left, 1 centre, 2 (or more) right
  HudFont font = HudFont::Regular;
};

struct HudLayer {
  std::vector<HudRect> rects;  // drawn in order
  std::vector<HudText> texts;  // drawn in order, above every rect of the layer
};

// Draw order: layer 0 rects, layer 0 texts, layer 1 rects, layer 1 texts.
struct HudFrame {
  std::array<HudLayer, 2> layers;

  // A layer other than 0 or 1 is a programming error: `at` stops the program
  // before anything is appended.
  void rect(unsigned layer, const HudRect& r) { layers.at(layer).rects.push_back(r); }
  void text(unsigned layer, HudText t) { layers.at(layer).texts.push_back(std::move(t)); }

  bool is_empty() const {
    for (const HudLayer& l : layers) {
      if (!l.rects.empty() || !l.texts.empty()) return false;
    }
    return true;
  }
};

}  // namespace engine
