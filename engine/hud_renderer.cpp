/*
 * Turns the panels and texts of a frame into per-instance records, uploads them and draws them as
 * instanced quads blended over the bound framebuffer. prepare() does all the CPU work and the
 * uploads: panels become GpuRects, texts become TextEntries through the shaper, and entries become
 * GlyphQuads through the atlas. draw() only sets state and replays the buffers and counts that
 * prepare() left in each layer. Both need the GL context on which the constructor built the
 * objects.
 */
#include "engine/hud_renderer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include <epoxy/gl.h>

#include "engine/text.hpp"

// [SECTION] Panel and text records (no GL)
// [SECTION] Shaders
// [SECTION] HudRenderer

namespace engine {

// ---- [SECTION] Panel and text records (no GL) --------------------------------

namespace hud {

namespace {

// Negative input takes the straight branch, so pow never sees a negative base. 0.5 decodes to
// about 0.214.
float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace

glm::vec4 to_linear(glm::vec4 c) {
  // The clamp keeps 1 - a from going negative, which pow would turn into NaN. An alpha of 0.5
  // becomes 1 - 0.5^2.2, about 0.78.
  float a = std::clamp(c.a, 0.0f, 1.0f);
  return {srgb_decode(c.r), srgb_decode(c.g), srgb_decode(c.b), 1.0f - std::pow(1.0f - a, 2.2f)};
}

GpuRect gpu_rect(const HudRect& r, bool srgb) {
  GpuRect g;
  g.pos = r.pos;
  g.size = r.size;
  g.fill = srgb ? to_linear(r.fill) : r.fill;
  g.border = srgb ? to_linear(r.border) : r.border;
  // The values go over unchecked: the fragment shader caps the radius and treats a border, glow or
  // sweep of 0 or less as absent. The ellipse flag travels as a float and is tested against 0.5.
  g.params = {r.radius, r.border_width, r.glow, r.ellipse ? 1.0f : 0.0f};
  g.sweep = {r.sweep_remaining, r.sweep_alpha_remaining, r.sweep_alpha_rest, 0.0f};
  return g;
}

void text_entries(const HudText& t, float w, float h, std::vector<TextEntry>& out) {
  // With x = 100 and w = 40 the left edge lands at 100 for left, 80 for centred and 60 for right
  // alignment.
  float x0 = t.align == 0 ? t.x : t.align == 1 ? t.x - w / 2.0f : t.x - w;
  // prepare() passes the height of a single line as h, so only the first line is centred on y and
  // further lines run on below it.
  float y0 = t.y - h / 2.0f;
  std::uint32_t bits = std::bit_cast<std::uint32_t>(t.size);
  if (t.outline > 0.0f) {
    // The outline grows with the text but stays at least one pixel: size 14 gives 0.84, raised to
    // 1, and size 50 gives 3. A smaller shift could vanish when add_quads rounds the origin to
    // whole pixels.
    float d = std::max(0.06f * t.size, 1.0f);
    const float offsets[8][2] = {{-d, 0}, {d, 0}, {0, -d}, {0, d}, {-d, -d}, {d, d}, {-d, d}, {d, -d}};
    for (const auto& o : offsets) {
      out.push_back({t.text, bits, t.font, x0 + o[0], y0 + o[1], {0.0f, 0.0f, 0.0f, t.outline}});
    }
  }
  // Entries are drawn in order, so the text itself comes last to lie over its outline copies.
  out.push_back({t.text, bits, t.font, x0, y0, t.color});
}

std::array<std::uint8_t, 4> color_bytes(glm::vec4 c) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // NaN fails both comparisons of clamp's order and would pass through.
    float v = std::isnan(c[i]) ? 0.0f : std::clamp(c[i], 0.0f, 1.0f);
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::round(v * 255.0f));
  }
  return out;
}

}  // namespace hud

// ---- [SECTION] Shaders ---------------------------------------------------------

namespace {

// There is no vertex buffer of corners: gl_VertexID 0 to 3 gives the four corners of a triangle
// strip, and all attributes are per instance. The quad is larger than the panel so that the soft
// edge and the glow have pixels to land on: a 100 x 40 panel with glow 10 grows by 11.5 on each
// side to 123 x 63. v_local is the offset from the panel's centre in pixels, and y is flipped
// because clip space runs upward.
constexpr const char* rect_vs = R"(#version 330 core
layout(std140) uniform Screen { vec4 screen; };
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 size;
layout(location = 2) in vec4 fill;
layout(location = 3) in vec4 border;
layout(location = 4) in vec4 params;
layout(location = 5) in vec4 sweep;
out vec2 v_local;
flat out vec2 v_half;
flat out vec4 v_fill;
flat out vec4 v_border;
flat out vec4 v_params;
flat out vec4 v_sweep;
void main() {
  vec2 corner = vec2(float(gl_VertexID % 2), float(gl_VertexID / 2));
  vec2 hs = size * 0.5;
  vec2 centre = pos + hs;
  // A glow of 0 or less draws none; it must not shrink the quad into the panel.
  float grow = max(params.z, 0.0) + 1.5;
  vec2 local = (2.0 * corner - 1.0) * (hs + grow);
  vec2 p = centre + local;
  gl_Position = vec4(p.x / screen.x * 2.0 - 1.0, 1.0 - p.y / screen.y * 2.0, 0.0, 1.0);
  v_local = local;
  v_half = hs;
  v_fill = fill;
  v_border = border;
  v_params = params;
  v_sweep = sweep;
}
)";

// Everything hangs on d, the distance in pixels to the panel's edge, negative inside; for an
// ellipse that is not a circle it is an approximation. Coverage is clamp(0.5 - d), a ramp one
// pixel wide centred on the edge, and a border of width 2 covers d from -2 to 0. With a sweep of
// 0.25 remaining, angles from 0.75 to 1, that is 9 to 12 o'clock, get the first veil and the rest
// the second. Colours are premultiplied by alpha throughout, as the blend function in draw()
// expects.
constexpr const char* rect_fs = R"(#version 330 core
in vec2 v_local;
flat in vec2 v_half;
flat in vec4 v_fill;
flat in vec4 v_border;
flat in vec4 v_params;
flat in vec4 v_sweep;
out vec4 out_color;
void main() {
  float r = min(v_params.x, min(v_half.x, v_half.y));
  float d;
  if (v_params.w > 0.5) {
    vec2 hs = max(v_half, vec2(1e-6));
    d = (length(v_local / hs) - 1.0) * min(hs.x, hs.y);
  } else {
    vec2 q = abs(v_local) - v_half + r;
    d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
  }
  float inside = clamp(0.5 - d, 0.0, 1.0);
  vec4 fill = vec4(v_fill.rgb * v_fill.a, v_fill.a);
  if (v_sweep.x > 0.0) {
    // 0 at 12 o'clock, growing clockwise on screen (y runs down).
    float a = fract(atan(v_local.x, -v_local.y) / 6.2831853 + 1.0);
    float veil = a >= 1.0 - v_sweep.x ? v_sweep.y : v_sweep.z;
    fill = vec4(0.0, 0.0, 0.0, veil) + fill * (1.0 - veil);
  }
  vec4 color = fill * inside;
  float bw = v_params.y;
  if (bw > 0.0) {
    float band = clamp(0.5 - d, 0.0, 1.0) * clamp(d + bw + 0.5, 0.0, 1.0);
    vec4 b = vec4(v_border.rgb * v_border.a, v_border.a) * band;
    color = b + color * (1.0 - b.a);
  }
  float gw = v_params.z;
  if (gw > 0.0 && d > 0.0) {
    float g = v_border.a * 0.55 * exp(-d / (gw * 0.45)) * (1.0 - inside);
    color += vec4(v_border.rgb * g, g);
  }
  out_color = color;
}
)";

// The atlas rectangle arrives in pixels and is divided by the texture's size at draw time, so
// quads made before the atlas grew during the same prepare() still point at the right glyphs.
constexpr const char* text_vs = R"(#version 330 core
layout(std140) uniform Screen { vec4 screen; };
layout(location = 0) in vec4 rect;   // x, y, w, h on screen, px
layout(location = 1) in vec4 uv;     // x, y, w, h in the atlas, px
layout(location = 2) in vec4 color;  // straight alpha, already in the target's encoding
uniform sampler2D atlas;
out vec2 v_uv;
flat out vec4 v_color;
void main() {
  vec2 corner = vec2(float(gl_VertexID % 2), float(gl_VertexID / 2));
  vec2 p = rect.xy + corner * rect.zw;
  gl_Position = vec4(p.x / screen.x * 2.0 - 1.0, 1.0 - p.y / screen.y * 2.0, 0.0, 1.0);
  v_uv = (uv.xy + corner * uv.zw) / vec2(textureSize(atlas, 0));
  v_color = color;
}
)";

// The atlas holds coverage in its red channel; it scales the alpha, and the colour is
// premultiplied by the result.
constexpr const char* text_fs = R"(#version 330 core
in vec2 v_uv;
flat in vec4 v_color;
uniform sampler2D atlas;
out vec4 out_color;
void main() {
  float a = v_color.a * texture(atlas, v_uv).r;
  out_color = vec4(v_color.rgb * a, a);
}
)";

GLuint compile(GLenum kind, const char* source, const char* name) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    // The log must be read before the shader is deleted, and the deletion must come before the
    // throw, as nobody else holds the name.
    glDeleteShader(shader);
    throw std::runtime_error(std::string("the ") + name + " shader does not compile: " + log);
  }
  return shader;
}

GLuint link(const char* vs, const char* fs, const char* name) {
  GLuint v = compile(GL_VERTEX_SHADER, vs, name);
  GLuint f = compile(GL_FRAGMENT_SHADER, fs, name);
  GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  // Deleting an attached shader only marks it: the program keeps it alive until the program itself
  // is deleted.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    glDeleteProgram(program);
    throw std::runtime_error(std::string("the ") + name + " shaders do not link: " + log);
  }
  GLuint block = glGetUniformBlockIndex(program, "Screen");
  // Both programs read Screen from binding point 0, the one draw() attaches the uniform buffer to.
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
  return program;
}

// One glyph quad: where on screen, where in the atlas, and its colour.
struct GlyphQuad {
  glm::vec4 rect;
  glm::vec4 uv;
  glm::vec4 color;
};
// Three tightly packed vec4s, which the attribute offsets in build_text_vao rely on.
static_assert(sizeof(GlyphQuad) == 48);

// Records into the bound vertex array and refers to the bound GL_ARRAY_BUFFER, so both must be
// bound before the call. The divisor of 1 steps the attribute once per instance instead of once
// per vertex.
void float_attribute(GLuint index, int components, std::size_t stride, std::size_t offset) {
  glEnableVertexAttribArray(index);
  glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride),
                        reinterpret_cast<const void*>(offset));
  glVertexAttribDivisor(index, 1);
}

// Rounds up to a power of two: 257 gives 512, 256 stays 256.
std::uint32_t next_pow2(std::size_t n) { return static_cast<std::uint32_t>(std::bit_ceil(n)); }

}  // namespace

// ---- [SECTION] HudRenderer -----------------------------------------------------

struct HudRenderer::Gl {
  bool srgb = false;
  // Must stay declared before the shaper and the atlas, which are constructed from it and
  // destroyed before it.
  FontSet fonts;
  TextShaper shaper{fonts};
  GlyphAtlas atlas{fonts};
  std::uint64_t frame = 0;
  // Set at the end of one prepare() and acted on at the start of the next.
  bool trim_due = false;

  GLuint rect_program = 0, text_program = 0, screen = 0, atlas_texture = 0;
  std::uint32_t atlas_height = 0;  // the height the texture was last allocated with
  std::uint32_t width = 1, height = 1;

  struct Layer {
    GLuint rect_vao = 0, rect_buffer = 0;
    // Capacities count instances, not bytes. The constructor allocates this many panels up front.
    std::uint32_t rect_capacity = start_capacity, rect_count = 0;
    GLuint text_vao = 0, text_buffer = 0;
    // Starts at 0, so the text buffer gets its storage from the first prepare() that yields a
    // glyph.
    std::uint32_t text_capacity = 0, text_count = 0;
    std::vector<hud::GpuRect> rects;
    // The entries view strings owned by the HudFrame given to prepare(), so they must not be read
    // once that call has returned.
    std::vector<hud::TextEntry> entries;
    std::vector<GlyphQuad> quads;
  };
  std::array<Layer, 2> layers;

  // Needs the context to be current. It also runs when the constructor throws halfway, for
  // instance on a shader error; names still 0 are ignored by the glDelete calls.
  ~Gl() {
    for (Layer& l : layers) {
      GLuint vaos[2] = {l.rect_vao, l.text_vao};
      GLuint buffers[2] = {l.rect_buffer, l.text_buffer};
      glDeleteVertexArrays(2, vaos);
      glDeleteBuffers(2, buffers);
    }
    glDeleteBuffers(1, &screen);
    glDeleteTextures(1, &atlas_texture);
    glDeleteProgram(rect_program);
    glDeleteProgram(text_program);
  }

  // The indices and component counts must match the layout locations in rect_vs. The vertex array
  // remembers the buffer's name, so giving that buffer new storage later does not require building
  // it again.
  void build_rect_vao(Layer& l) {
    glBindVertexArray(l.rect_vao);
    glBindBuffer(GL_ARRAY_BUFFER, l.rect_buffer);
    constexpr std::size_t stride = sizeof(hud::GpuRect);
    float_attribute(0, 2, stride, offsetof(hud::GpuRect, pos));
    float_attribute(1, 2, stride, offsetof(hud::GpuRect, size));
    float_attribute(2, 4, stride, offsetof(hud::GpuRect, fill));
    float_attribute(3, 4, stride, offsetof(hud::GpuRect, border));
    float_attribute(4, 4, stride, offsetof(hud::GpuRect, params));
    float_attribute(5, 4, stride, offsetof(hud::GpuRect, sweep));
  }

  void build_text_vao(Layer& l) {
    glBindVertexArray(l.text_vao);
    glBindBuffer(GL_ARRAY_BUFFER, l.text_buffer);
    constexpr std::size_t stride = sizeof(GlyphQuad);
    float_attribute(0, 4, stride, offsetof(GlyphQuad, rect));
    float_attribute(1, 4, stride, offsetof(GlyphQuad, uv));
    float_attribute(2, 4, stride, offsetof(GlyphQuad, color));
  }

  // Turns one text entry into glyph quads; the text's origin is taken to
  // whole pixels and each glyph's to a quarter pixel across, whole down.
  void add_quads(const hud::TextEntry& e, std::vector<GlyphQuad>& out) {
    // Only looks up: prepare() must have shaped the same text, size and font beforehand, otherwise
    // nothing is drawn.
    const Shaped* s = shaper.find(e.text, e.size_bits, e.font);
    if (s == nullptr) return;
    float left = std::round(e.x);
    float top = std::round(e.y);
    // The colour is taken to 8-bit steps while still sRGB and only then made linear.
    std::array<std::uint8_t, 4> bytes = hud::color_bytes(e.color);
    glm::vec4 color{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
    // Unlike for panels, alpha keeps its value here; only red, green and blue are converted.
    if (srgb) color = {hud::to_linear(color).r, hud::to_linear(color).g, hud::to_linear(color).b, color.a};
    for (const ShapedGlyph& g : s->glyphs) {
      float pen = left + g.x;
      float whole = std::floor(pen);
      int quarter = static_cast<int>(std::lround((pen - whole) * GlyphAtlas::subpixel));
      // Rounding can reach a full pixel, which has to carry over. With four steps, a pen at 10.9
      // gives 3.6, rounded to 4, and becomes pixel 11 with step 0.
      if (quarter == GlyphAtlas::subpixel) {
        whole += 1.0f;
        quarter = 0;
      }
      const AtlasGlyph* a = atlas.get(g.face, g.glyph, s->size, quarter);
      // A glyph without an image or with zero width adds no quad. The following ones are
      // unaffected, as g.x counts from the start of the text and not from the previous glyph.
      if (a == nullptr || a->w == 0) continue;
      float baseline = std::round(top + static_cast<float>(g.line) * s->line_height + s->baseline + g.y);
      // y runs down, so the bitmap's rise above the baseline is subtracted.
      out.push_back({{whole + a->left, baseline - a->top, a->w, a->h}, {a->x, a->y, a->w, a->h}, color});
    }
  }

  void upload_atlas() {
    if (!atlas.dirty()) return;
    glBindTexture(GL_TEXTURE_2D, atlas_texture);
    // Rows are one byte per pixel and tightly packed. The default alignment of 4 or a row length
    // left by other code could make GL read them skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Storage is allocated anew only when the height changed; otherwise the whole image is
    // overwritten in place. atlas_height starts at 0, so the first upload allocates.
    if (atlas.height() != atlas_height) {
      atlas_height = atlas.height();
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GlyphAtlas::width, static_cast<GLsizei>(atlas_height), 0, GL_RED,
                   GL_UNSIGNED_BYTE, atlas.pixels().data());
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GlyphAtlas::width, static_cast<GLsizei>(atlas_height), GL_RED,
                      GL_UNSIGNED_BYTE, atlas.pixels().data());
    }
    atlas.clear_dirty();
  }
};

HudRenderer::HudRenderer(bool srgb) : gl_(std::make_unique<Gl>()) {
  Gl& g = *gl_;
  g.srgb = srgb;
  g.rect_program = link(rect_vs, rect_fs, "hud rects");
  g.text_program = link(text_vs, text_fs, "hud text");
  glUseProgram(g.text_program);
  // Sampler uniforms are program state, so this is set once; unit 0 is where draw() binds the
  // atlas.
  glUniform1i(glGetUniformLocation(g.text_program, "atlas"), 0);
  glUseProgram(0);

  glGenBuffers(1, &g.screen);
  glBindBuffer(GL_UNIFORM_BUFFER, g.screen);
  // One vec4, the whole std140 Screen block.
  glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  for (Gl::Layer& l : g.layers) {
    glGenVertexArrays(1, &l.rect_vao);
    glGenBuffers(1, &l.rect_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, l.rect_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(l.rect_capacity * sizeof(hud::GpuRect)), nullptr,
                 GL_STREAM_DRAW);
    g.build_rect_vao(l);
    glGenVertexArrays(1, &l.text_vao);
    glGenBuffers(1, &l.text_buffer);
    g.build_text_vao(l);
  }
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glGenTextures(1, &g.atlas_texture);
  glBindTexture(GL_TEXTURE_2D, g.atlas_texture);
  // Glyph quads sit on whole pixels at the bitmap's own size: no filtering.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  g.upload_atlas();
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Defined here because unique_ptr can delete Gl only where the type is complete.
HudRenderer::~HudRenderer() = default;

std::pair<float, float> HudRenderer::shape(std::string_view text, float size, HudFont font) {
  // The lookup carries the current frame number, the same counter prepare() hands to evict(). The
  // measurements are returned by value, so callers hold no reference into the cache.
  const Shaped& s = gl_->shaper.shape(text, size, font, gl_->frame);
  return {s.width, s.line_height};
}

void HudRenderer::prepare(const HudFrame& frame, std::uint32_t width, std::uint32_t height) {
  Gl& g = *gl_;
  // The atlas is trimmed before this frame's quads are made, never after, as
  // trimming moves the glyphs that stay.
  if (g.trim_due) {
    g.atlas.trim();
    g.trim_due = false;
  }
  // Advanced before any text is shaped, so this frame's texts carry the new number when evict()
  // runs at the end.
  g.frame += 1;
  // The vertex shaders divide by this size, so a target of zero width or height counts as one
  // pixel.
  g.width = std::max<std::uint32_t>(width, 1);
  g.height = std::max<std::uint32_t>(height, 1);
  const float screen[4] = {static_cast<float>(g.width), static_cast<float>(g.height), 0.0f, 0.0f};
  glBindBuffer(GL_UNIFORM_BUFFER, g.screen);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof screen, screen);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  for (std::size_t i = 0; i < 2; ++i) {
    Gl::Layer& l = g.layers[i];
    const HudLayer& src = frame.layers[i];
    l.rects.clear();
    for (const HudRect& r : src.rects) l.rects.push_back(hud::gpu_rect(r, g.srgb));
    std::size_t n = l.rects.size();
    glBindBuffer(GL_ARRAY_BUFFER, l.rect_buffer);
    if (n > l.rect_capacity) {
      // New storage drops the old contents, which is harmless as the whole list is written right
      // after. 300 panels raise the capacity from 256 to 512, and it never shrinks.
      l.rect_capacity = next_pow2(n);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(l.rect_capacity * sizeof(hud::GpuRect)), nullptr,
                   GL_STREAM_DRAW);
    }
    if (n > 0) {
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(hud::GpuRect)), l.rects.data());
    }
    l.rect_count = static_cast<std::uint32_t>(n);
  }

  for (std::size_t i = 0; i < 2; ++i) {
    Gl::Layer& l = g.layers[i];
    l.entries.clear();
    for (const HudText& t : frame.layers[i].texts) {
      // Puts the text into the shaper's cache, where add_quads finds it again in the next loop.
      auto [w, h] = shape(t.text, t.size, t.font);
      hud::text_entries(t, w, h, l.entries);
    }
  }

  for (Gl::Layer& l : g.layers) {
    l.quads.clear();
    for (const hud::TextEntry& e : l.entries) g.add_quads(e, l.quads);
    std::size_t n = l.quads.size();
    glBindBuffer(GL_ARRAY_BUFFER, l.text_buffer);
    if (n > l.text_capacity) {
      l.text_capacity = next_pow2(n);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(l.text_capacity * sizeof(GlyphQuad)), nullptr,
                   GL_STREAM_DRAW);
    }
    if (n > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(GlyphQuad)), l.quads.data());
    l.text_count = static_cast<std::uint32_t>(n);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Comes after all quads are made, so that glyphs the atlas took in on the way are in the texture
  // before draw() samples it.
  g.upload_atlas();

  // Must follow the quad loop, which still reads shaped texts from the cache.
  g.shaper.evict(g.frame);
  // At frame 600 only the flag is set and the trim waits for frame 601, because the quads just
  // uploaded still point at the present glyph positions.
  if (g.frame % trim_every == 0) g.trim_due = true;
}

void HudRenderer::draw() {
  Gl& g = *gl_;
  // The whole state this pass relies on is set here, whatever ran before.
  glViewport(0, 0, static_cast<GLsizei>(g.width), static_cast<GLsizei>(g.height));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The shaders output colour already multiplied by alpha, hence a source factor of one. The glow
  // also depends on this.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // With an sRGB target GL encodes on write and blends in linear light, which is why the colours
  // were decoded beforehand.
  if (g.srgb) {
    glEnable(GL_FRAMEBUFFER_SRGB);
  } else {
    glDisable(GL_FRAMEBUFFER_SRGB);
  }
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, g.screen);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g.atlas_texture);

  // Panels before texts and layer 0 before layer 1 give the stacking order; with depth testing
  // off, nothing but this order decides what lies on top.
  for (Gl::Layer& l : g.layers) {
    if (l.rect_count > 0) {
      glUseProgram(g.rect_program);
      glBindVertexArray(l.rect_vao);
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(l.rect_count));
    }
    if (l.text_count > 0) {
      glUseProgram(g.text_program);
      glBindVertexArray(l.text_vao);
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(l.text_count));
    }
  }
  glBindVertexArray(0);
  glUseProgram(0);
  // Depth writes are turned back on because a later glClear of the depth buffer would otherwise
  // have no effect. The other state set above stays as it is.
  glDepthMask(GL_TRUE);
}

std::uint64_t HudRenderer::frame() const { return gl_->frame; }
// at() throws std::out_of_range for a layer other than 0 or 1.
std::uint32_t HudRenderer::rect_capacity(unsigned layer) const { return gl_->layers.at(layer).rect_capacity; }
std::uint32_t HudRenderer::rect_count(unsigned layer) const { return gl_->layers.at(layer).rect_count; }
std::size_t HudRenderer::shaped_cached() const { return gl_->shaper.cached(); }
std::uint64_t HudRenderer::shaped_count() const { return gl_->shaper.shaped_count(); }

}  // namespace engine
