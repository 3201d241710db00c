#pragma once
// Draws a HudFrame over the finished picture: every panel as one instance of a
// per-pixel rounded box or ellipse (one instanced draw per layer), every text
// as glyph quads from our own atlas. The Renderer owns one and calls prepare,
// then draw inside its "hud" pass, only for a frame that is not empty.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/hud.hpp"

namespace engine {

namespace hud {

// One panel as the shader reads it, 80 bytes per instance.
struct GpuRect {
  glm::vec2 pos;
  glm::vec2 size;
  glm::vec4 fill;
  glm::vec4 border;
  glm::vec4 params;  // radius, border width, glow, 1 for an ellipse
  glm::vec4 sweep;   // remaining, veil over the remaining part, veil over the rest, 0
};
static_assert(sizeof(GpuRect) == 80);

// A panel colour for an sRGB target: red, green and blue through the sRGB
// decoding curve; alpha as 1 - (1 - a)^2.2, so that a veil blended in linear
// light covers about as much as it would blended in sRGB.
glm::vec4 to_linear(glm::vec4 c);

GpuRect gpu_rect(const HudRect& r, bool srgb);

// One text (or one outline copy of it) handed to the glyph pass; `text` points
// into the HudText it came from.
struct TextEntry {
  std::string_view text;
  std::uint32_t size_bits = 0;
  HudFont font = HudFont::Regular;
  float x = 0.0f;  // top-left of the laid-out text, px
  float y = 0.0f;
  glm::vec4 color{0.0f};
};

// The entries of one text measured at (w, h): its black outline copies first
// (when `outline` > 0), then the text itself.
void text_entries(const HudText& t, float w, float h, std::vector<TextEntry>& out);

// A text colour as the four bytes handed to the glyph pass.
std::array<std::uint8_t, 4> color_bytes(glm::vec4 c);

}  // namespace hud

class HudRenderer {
 public:
  static constexpr std::uint32_t start_capacity = 256;
  static constexpr std::uint64_t trim_every = 600;

  // Builds the GL objects on the current context. `srgb`: the target encodes
  // linear writes to sRGB (panel colours are then converted first).
  explicit HudRenderer(bool srgb);
  ~HudRenderer();
  HudRenderer(const HudRenderer&) = delete;
  HudRenderer& operator=(const HudRenderer&) = delete;

  // Width of the widest line and the line height, px, through the cache.
  std::pair<float, float> shape(std::string_view text, float size, HudFont font);
  std::pair<float, float> measure(std::string_view text, float size, HudFont font) {
    return shape(text, size, font);
  }

  // Uploads the frame's panels and lays out its texts for a target of
  // width x height px.
  void prepare(const HudFrame& frame, std::uint32_t width, std::uint32_t height);
  // Records the draws into the bound framebuffer, loading what is there.
  void draw();

  // For tests and the debug window.
  std::uint64_t frame() const;
  std::uint32_t rect_capacity(unsigned layer) const;
  std::uint32_t rect_count(unsigned layer) const;
  std::size_t shaped_cached() const;
  std::uint64_t shaped_count() const;

  struct Gl;

 private:
  std::unique_ptr<Gl> gl_;
};

}  // namespace engine
