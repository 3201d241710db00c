// The HUD renderer drawn for real on an offscreen GL context (Mesa's software
// rasteriser when there is no GPU) into an sRGB framebuffer, read back.
#include "engine/hud_renderer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>
#include <epoxy/gl.h>
#include <png.h>

namespace {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;
using engine::HudRenderer;
using engine::HudText;
namespace hud = engine::hud;

// ---- records without GL ----------------------------------------------------------

TEST(HudRecords, PanelColoursAreDecodedOnlyForAnSrgbTarget) {
  // Colour and alpha follow different curves. A channel of 0.5 takes the sRGB curve, ((0.5 +
  // 0.055) / 1.055)^2.4 = 0.214, while an alpha of 0.5 is expected at 0.782, which is 1 - 0.5^2.2.
  glm::vec4 c = hud::to_linear({0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_NEAR(c.r, 0.214f, 0.001f);
  EXPECT_NEAR(c.b, 0.214f, 0.001f);
  EXPECT_NEAR(c.a, 0.782f, 0.001f);
  // 0.04 lies under the sRGB curve's threshold of 0.04045, where decoding is a plain division by
  // 12.92. The alphas of 2 and -1 below must be clamped to 1 and 0.
  EXPECT_NEAR(hud::to_linear({0.04f, 0, 0, 2.0f}).r, 0.04f / 12.92f, 1e-6f);
  EXPECT_EQ(hud::to_linear({0, 0, 0, 2.0f}).a, 1.0f);
  EXPECT_EQ(hud::to_linear({0, 0, 0, -1.0f}).a, 0.0f);

  // Each number differs from its neighbours, so two swapped slots in the packed vectors would
  // show. The packing is radius, border width, glow and ellipse flag in params, then the remaining
  // share and its two opacities in sweep.
  HudRect r;
  r.pos = {1, 2};
  r.size = {3, 4};
  r.radius = 5;
  r.fill = {0.5f, 0.5f, 0.5f, 0.5f};
  r.border_width = 6;
  r.glow = 7;
  r.sweep_remaining = 0.25f;
  r.sweep_alpha_remaining = 0.5f;
  r.sweep_alpha_rest = 0.1f;
  r.ellipse = true;
  hud::GpuRect plain = hud::gpu_rect(r, false);
  EXPECT_EQ(plain.fill, r.fill);
  EXPECT_EQ(plain.params, glm::vec4(5, 6, 7, 1));
  EXPECT_EQ(plain.sweep, glm::vec4(0.25f, 0.5f, 0.1f, 0));
  EXPECT_NEAR(hud::gpu_rect(r, true).fill.a, 0.782f, 0.001f);
}

TEST(HudRecords, AlignmentPlacesTheLeftEdge) {
  struct Case {
    std::uint8_t align;
    // For a text 100 wide at x = 400, 0 keeps the left edge at 400, 1 centres it (400 - 50 = 350)
    // and 2 ends it there (400 - 100 = 300). Other values, such as 3 and 255, count as 2.
    float x, left;
  } cases[] = {{0, 400, 400}, {1, 400, 350}, {2, 400, 300}, {3, 400, 300}, {255, 400, 300}};
  for (const Case& c : cases) {
    // Widened to int because a streamed uint8_t prints as a character, not a number.
    SCOPED_TRACE(int{c.align});
    HudText t;
    t.x = c.x;
    t.y = 50;
    t.align = c.align;
    std::vector<hud::TextEntry> out;
    hud::text_entries(t, 100, 20, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x, c.left);
    // y names the vertical middle of the text: 50 less half the height of 20.
    EXPECT_EQ(out[0].y, 40.0f);
  }
}

TEST(HudRecords, OutlineCopiesComeFirstAtTheirDistance) {
  struct Case {
    float size, d;
  } cases[] = {{10, 1.0f}, {25, 1.5f}};
  // The distance is not simply proportional to the size: 1.5 at size 25 would scale down to 0.6 at
  // size 10, but 1 is expected there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    HudText t;
    t.size = c.size;
    t.outline = 0.8f;
    t.color = {1, 1, 0, 1};
    std::vector<hud::TextEntry> out;
    hud::text_entries(t, 0, 0, out);
    ASSERT_EQ(out.size(), 9u);
    // The four sides come first, then the four diagonals, and the text in its own colour is ninth,
    // so that it is drawn over its outline. Passing zero width and height makes the positions
    // equal to the bare offsets.
    const float want[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    for (int i = 0; i < 8; ++i) {
      EXPECT_FLOAT_EQ(out[i].x, want[i][0] * c.d);
      EXPECT_FLOAT_EQ(out[i].y, want[i][1] * c.d);
      EXPECT_EQ(out[i].color, glm::vec4(0, 0, 0, 0.8f));
    }
    EXPECT_EQ(out[8].color, t.color);
  }
  HudText none;
  none.outline = 0.0f;
  std::vector<hud::TextEntry> out;
  hud::text_entries(none, 0, 0, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(HudRecords, TextColourBytesClampAndRoundHalvesUp) {
  // 0.5 × 255 = 127.5, which rounds up to 128; 1.5 and -0.5 are clamped first.
  EXPECT_EQ(hud::color_bytes({1.5f, -0.5f, 0.5f, 1.0f}), (std::array<std::uint8_t, 4>{255, 0, 128, 255}));
  // Converting NaN to an integer is undefined in C++, so it has to become 0 before the cast.
  EXPECT_EQ(hud::color_bytes({std::nanf(""), 0.2f, 0, 0})[0], 0);
}

// ---- drawing -------------------------------------------------------------------------

constexpr int W = 480, H = 200;

// The hidden window and the GL context are static and shared by the suite, while each test gets a
// fresh sRGB texture and framebuffer. Tests construct their own HudRenderer, which needs this
// context to be current.
class HudGl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The last argument, 0, keeps a driver that the environment has already chosen.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("hud test", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
  }
  // The context stays until the process ends: unloading the GL driver
  // leaves its own small allocations behind with no name to suppress them by.

  void SetUp() override {
    // A failed assertion in the suite setup only leaves that function, so a missing context is
    // caught again here before any GL call.
    ASSERT_NE(context, nullptr);
    SDL_GL_MakeCurrent(window, context);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
  }

  // Draws the frame over transparent black and reads the sRGB bytes back,
  // top row first.
  std::vector<std::uint8_t> draw(HudRenderer& r, const HudFrame& f) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Conversion to sRGB on write starts switched off, so a renderer that depends on it has to
    // switch it on itself.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    r.prepare(f, W, H);
    r.draw();
    std::vector<std::uint8_t> rows(W * H * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    std::vector<std::uint8_t> out(rows.size());
    // GL returns the bottom row first. Output row 0 is therefore copied from row 199 and output
    // row 199 from row 0.
    for (int y = 0; y < H; ++y) std::copy_n(&rows[(H - 1 - y) * W * 4], W * 4, &out[y * W * 4]);
    return out;
  }
  // There is no bounds check, and the pointer is only good while the vector it points into lives.
  static const std::uint8_t* at(const std::vector<std::uint8_t>& px, int x, int y) { return &px[(y * W + x) * 4]; }

  // The picture is only for looking at: when the file cannot be opened the function returns
  // quietly and the test result is unaffected.
  static void write_png(const std::string& path, const std::vector<std::uint8_t>& px) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this setjmp with a non-zero value. The writing is
    // then skipped, but the structs are still destroyed and the file closed below.
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, file);
      png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = 0; y < H; ++y) png_write_row(png, &px[y * W * 4]);
      png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }

  static inline SDL_Window* window = nullptr;
  static inline SDL_GLContext context = nullptr;
  GLuint fbo = 0, target = 0;
};

HudRect panel(float x, float y, float w, float h, glm::vec4 fill) {
  HudRect r;
  r.pos = {x, y};
  r.size = {w, h};
  r.fill = fill;
  return r;
}

TEST_F(HudGl, PanelsSweepsAndTextsLandWhereTheyShould) {
  HudRenderer r(true);
  HudFrame f;
  HudRect box = panel(20, 20, 120, 80, {0.2f, 0.4f, 0.8f, 1.0f});
  // The corner arc of radius 24 is centred on (44, 44). Pixel (21, 21) is about 32 away from that,
  // some 8 px outside the shape, though still inside the box.
  box.radius = 24;
  box.border = {1.0f, 0.8f, 0.2f, 1.0f};
  box.border_width = 3;
  box.glow = 8;
  f.rect(0, box);
  HudRect circle = panel(170, 20, 80, 80, {0.9f, 0.9f, 0.9f, 1.0f});
  circle.ellipse = true;
  circle.radius = 0;
  // The circle's centre is (210, 60). The quarter veiled at 0.8 is checked at (190, 40), up and
  // left of it, and the part at opacity 0 at (230, 40), up and right.
  circle.sweep_remaining = 0.25f;
  circle.sweep_alpha_remaining = 0.8f;
  circle.sweep_alpha_rest = 0.0f;
  f.rect(0, circle);
  HudRect veil_off = panel(280, 20, 60, 60, {0.9f, 0.1f, 0.1f, 1.0f});
  // With both opacities full, any veil drawn here would darken the red, which is expected to stay
  // at 230 (0.9 × 255).
  veil_off.sweep_alpha_remaining = 1.0f;
  veil_off.sweep_alpha_rest = 1.0f;
  f.rect(0, veil_off);
  HudText label;
  label.text = "Keelbrand 42";
  label.x = 20;
  label.y = 150;
  label.size = 28;
  label.color = {1, 1, 1, 1};
  label.outline = 0.9f;
  label.font = HudFont::DisplayBold;
  f.text(0, label);
  // A layer 1 panel covers layer 0's text.
  f.rect(1, panel(300, 130, 60, 40, {0.0f, 0.8f, 0.3f, 1.0f}));
  HudText under = label;
  under.text = "under";
  under.x = 300;
  // This text is appended after the layer 1 panel and still has to end up beneath it: the layer
  // decides what lies on top, not the order of the calls.
  f.text(0, under);

  std::vector<std::uint8_t> px = draw(r, f);
  write_png(std::string(KEELBRAND_BINARY_DIR) + "/hud_renderer_test.png", px);

  // Centre of the rounded box: its fill, as sRGB bytes.
  const std::uint8_t* c = at(px, 80, 60);
  // 0.2, 0.4 and 0.8 times 255. The tolerance of 2 leaves room for rounding on the way through
  // linear colour and back.
  EXPECT_NEAR(c[0], 51, 2);
  EXPECT_NEAR(c[1], 102, 2);
  EXPECT_NEAR(c[2], 204, 2);
  EXPECT_EQ(c[3], 255);
  // Just inside the top edge: the border.
  const std::uint8_t* b = at(px, 80, 21);
  EXPECT_NEAR(b[0], 255, 2);
  EXPECT_NEAR(b[1], 204, 2);
  // The rounded-off corner shows only the faint glow, far from the fill.
  EXPECT_LT(at(px, 21, 21)[3], 128);
  // Far outside any panel: untouched.
  EXPECT_EQ(at(px, 470, 5)[3], 0);
  // The circle: veiled from 9 to 12 o'clock, clear from 12 to 3.
  const std::uint8_t* veiled = at(px, 190, 40);
  const std::uint8_t* clear = at(px, 230, 40);
  EXPECT_LT(veiled[0], 120);
  EXPECT_NEAR(clear[0], 230, 2);
  // Outside the circle but inside its box.
  EXPECT_EQ(at(px, 172, 22)[3], 0);
  // Sweep 0 draws no veil whatever the opacities.
  EXPECT_NEAR(at(px, 310, 50)[0], 230, 2);
  // The text's row has white pixels and black outline pixels.
  int white = 0, black = 0;
  // The scan stops at x = 280, short of the green panel and the second text, which both start at
  // 300.
  for (int x = 20; x < 280; ++x) {
    for (int y = 135; y < 165; ++y) {
      const std::uint8_t* p = at(px, x, y);
      // The alpha test leaves out the cleared background, which is transparent black and would
      // otherwise count as outline.
      if (p[3] > 200 && p[0] > 240) ++white;
      if (p[3] > 200 && p[0] < 20) ++black;
    }
  }
  EXPECT_GT(white, 100);
  EXPECT_GT(black, 100);
  // Layer 1's panel lies over layer 0's text.
  const std::uint8_t* g = at(px, 330, 150);
  EXPECT_NEAR(g[1], 204, 2);
  EXPECT_NEAR(g[0], 0, 2);
}

TEST_F(HudGl, RectBuffersGrowInPowersOfTwoAndNeverShrink) {
  HudRenderer r(true);
  EXPECT_EQ(r.rect_capacity(0), 256u);
  HudFrame f;
  // 256 rects fill the starting capacity exactly and must not make it grow; the 257th, added
  // below, doubles it to 512.
  for (int i = 0; i < 256; ++i) f.rect(0, panel(i % 40, i / 40, 2, 2, {1, 1, 1, 1}));
  r.prepare(f, W, H);
  EXPECT_EQ(r.rect_capacity(0), 256u);
  f.rect(0, panel(0, 0, 2, 2, {1, 1, 1, 1}));
  r.prepare(f, W, H);
  EXPECT_EQ(r.rect_capacity(0), 512u);
  EXPECT_EQ(r.rect_count(0), 257u);
  // Each layer has a capacity of its own, so layer 1 stays at 256.
  EXPECT_EQ(r.rect_capacity(1), 256u);
  HudFrame small;
  for (int i = 0; i < 10; ++i) small.rect(0, panel(0, 0, 2, 2, {1, 1, 1, 1}));
  r.prepare(small, W, H);
  EXPECT_EQ(r.rect_capacity(0), 512u);
  EXPECT_EQ(r.rect_count(0), 10u);
}

TEST_F(HudGl, AMeasuredTextIsNotShapedAgainUntil600FramesWithoutUse) {
  HudRenderer r(true);
  auto [w, h] = r.measure("", 12.0f, HudFont::Regular);
  EXPECT_EQ(w, 0.0f);
  // Even an empty text has a line height, here 1.25 × 12 = 15.
  EXPECT_EQ(h, 15.0f);
  r.measure("Charge", 14.0f, HudFont::Bold);
  std::uint64_t shaped = r.shaped_count();
  HudFrame busy;
  busy.rect(0, panel(0, 0, 2, 2, {1, 1, 1, 1}));
  // prepare advances the frame count, and this frame holds no text, so nothing renews the entry
  // for "Charge". After 599 such frames it must still be cached.
  for (int i = 0; i < 599; ++i) r.prepare(busy, W, H);
  r.measure("Charge", 14.0f, HudFont::Bold);
  EXPECT_EQ(r.shaped_count(), shaped);
  // The measure call above counted as a use and restarted the wait. 600 more frames without use
  // drop the entry, so the next measure shapes it once more.
  for (int i = 0; i < 600; ++i) r.prepare(busy, W, H);
  r.measure("Charge", 14.0f, HudFont::Bold);
  EXPECT_EQ(r.shaped_count(), shaped + 1);
  // 599 + 600: prepare alone moves the counter, measure does not.
  EXPECT_EQ(r.frame(), 1199u);
}

}  // namespace
