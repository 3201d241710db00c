// The renderer on a real OpenGL context: headless, on Mesa's software
// rasteriser through SDL's offscreen driver unless the environment picks
// another video driver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <SDL.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/globals.hpp"
#include "engine/hud.hpp"
#include "engine/renderer.hpp"
#include "engine/shaders.hpp"
#include "engine/window.hpp"
#include "engine/tests/png_read.hpp"

namespace engine {
namespace {

// The GL driver keeps a few allocations of its own for the life of the
// process (made when the context is created and when shaders are compiled on
// first use) and is unloaded before the leak check can name them; they are
// kept out of the check while the driver works.
#if defined(__SANITIZE_ADDRESS__)
using DriverAllocations = __lsan::ScopedDisabler;
#else
// Does nothing without the address sanitizer, but lets the same scoped declarations compile in
// both builds.
struct DriverAllocations {};
#endif

// Encodes a linear value as an sRGB byte, clamping it to 0..1 first: 0.5 becomes 1.055 ×
// 0.5^(1/2.4) - 0.055 = 0.735, so byte 188. It lets the tests state expected colours in linear
// light.
std::uint8_t srgb_byte(float linear_value) {
  const float c = std::clamp(linear_value, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Drops alpha and does no bounds check. A failed read gives an empty picture, which is why tests
  // that index by fixed pixels do well to assert the size first.
  glm::ivec3 at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

Image read_png(const std::string& path) { return png_test::read_png<Image>(path); }

// Each channel is checked separately, but the message prints both whole colours, as one wrong
// channel says little alone.
void expect_near(glm::ivec3 got, glm::ivec3 want, int tolerance, const char* what) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c << ": got (" << got.x << ", " << got.y
                                            << ", " << got.z << "), want (" << want.x << ", " << want.y << ", "
                                            << want.z << ")";
  }
}

// The columns scale by the half extents and the last one moves to the centre. For a mesh reaching
// from -1 to 1, half {1, 1, 1} at {0, 1, 0} puts the face toward +z at z = 1.
Instance box(glm::vec3 centre, glm::vec3 half, glm::vec4 color) {
  Instance i;
  i.model = glm::mat4(1.0f);
  i.model[0] = {half.x, 0, 0, 0};
  i.model[1] = {0, half.y, 0, 0};
  i.model[2] = {0, 0, half.z, 0};
  i.model[3] = glm::vec4(centre, 1.0f);
  i.color = color;
  return i;
}

// One window and one renderer serve the whole suite, so settings made by one test, such as the
// vsync mode or the ripple field, carry over to the next. Only the size and the temporary folder
// are set afresh for each test.
class RendererGl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    [[maybe_unused]] const DriverAllocations driver;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto w = Window::create({"renderer test", 160, 90});
    ASSERT_TRUE(w) << w.error();
    window_ = *w;
    auto r = Renderer::create(window_);
    ASSERT_TRUE(r) << r.error();
    renderer_ = std::move(*r);
  }
  static void TearDownTestSuite() {
    [[maybe_unused]] const DriverAllocations driver;
    // The renderer goes first, while the window it was created on is still held.
    renderer_.reset();
    window_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(renderer_);
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("keelbrand-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Undoes the size left behind by a test that resized the shared renderer.
    renderer_->resize(160, 90);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Renders one frame into a PNG and reads it back.
  Image shoot(const Camera& camera, std::span<const Instance> solids, std::span<const Instance> water = {},
              const HudFrame& hud = HudFrame{}, ImDrawData* gui = nullptr) {
    [[maybe_unused]] const DriverAllocations driver;
    const std::string path = (dir_ / "shot.png").string();
    // Setting the path requests a capture of the next frame. render has to clear it again, or each
    // later frame would be written out too.
    renderer_->capture = path;
    // The four empty arguments are the spray, rings, outlines and trail; tests that need those
    // call render themselves.
    renderer_->render(camera, solids, water, {}, {}, {}, {}, WaterLook{}, hud, gui);
    EXPECT_FALSE(renderer_->capture.has_value());
    return read_png(path);
  }

  static inline std::shared_ptr<Window> window_;
  static inline std::unique_ptr<Renderer> renderer_;
  std::filesystem::path dir_;
};

TEST_F(RendererGl, GlobalsBlockHasTheCppLayout) {
  // Reads every field queried below, so that the linker cannot treat one as inactive and leave it
  // without an offset.
  const char* fragment = R"(
out vec4 frag;
void main() {
  vec4 s = g.view_proj[0] + g.eye + g.sun + g.absorb + g.scatter + g.waves + g.foam + g.detail + g.field + g.wake;
  for (int i = 0; i < 32; ++i) s += g.trail[i];
  frag = s;
})";
  const char* vertex = "void main() { gl_Position = vec4(0.0); }";
  const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
  // GL joins the strings into one source. The prelude goes first because the body uses g, which
  // only the prelude can declare.
  const std::array<const char*, 2> vs_parts{shaders::prelude, vertex};
  glShaderSource(vs, 2, vs_parts.data(), nullptr);
  glCompileShader(vs);
  const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
  const std::array<const char*, 2> fs_parts{shaders::prelude, fragment};
  glShaderSource(fs, 2, fs_parts.data(), nullptr);
  glCompileShader(fs);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_EQ(linked, GL_TRUE);

  const GLuint block = glGetUniformBlockIndex(program, "Globals");
  ASSERT_NE(block, GL_INVALID_INDEX);
  GLint size = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  // A 4 × 4 matrix of 64 bytes, nine vec4 of 16 each (144) and 32 trail entries of 16 each (512)
  // add up to 720.
  EXPECT_EQ(size, 720);
  struct Field {
    const char* name;
    std::size_t offset;
  };
  // Members of a named block are looked up by the block's name, Globals, and not by the instance
  // name g that the shader uses. An array is looked up through its first element.
  const std::vector<Field> fields{
      {"Globals.view_proj", offsetof(Globals, view_proj)}, {"Globals.eye", offsetof(Globals, eye)},
      {"Globals.sun", offsetof(Globals, sun)},             {"Globals.absorb", offsetof(Globals, absorb)},
      {"Globals.scatter", offsetof(Globals, scatter)},     {"Globals.waves", offsetof(Globals, waves)},
      {"Globals.foam", offsetof(Globals, foam)},           {"Globals.detail", offsetof(Globals, detail)},
      {"Globals.field", offsetof(Globals, field)},         {"Globals.wake", offsetof(Globals, wake)},
      {"Globals.trail[0]", offsetof(Globals, trail)},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &f.name, &index);
    ASSERT_NE(index, GL_INVALID_INDEX);
    // Starts at -1 so that a query that writes nothing cannot pass for the first field's offset of
    // 0.
    GLint offset = -1;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    EXPECT_EQ(static_cast<std::size_t>(offset), f.offset);
  }
  GLuint trail = GL_INVALID_INDEX;
  const char* trail_name = "Globals.trail[0]";
  glGetUniformIndices(program, 1, &trail_name, &trail);
  GLint stride = 0;
  glGetActiveUniformsiv(program, 1, &trail, GL_UNIFORM_ARRAY_STRIDE, &stride);
  // The trail entries must follow each other without padding, as they do in a C++ array of vec4.
  EXPECT_EQ(stride, 16);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
}

TEST_F(RendererGl, SkyAboveAndALitFaceUnderKnownLight) {
  const Camera camera{{0, 1, 10}, {0, 1, 0}, 1.0f, false};
  const glm::vec3 colour{0.8f, 0.4f, 0.2f};
  const std::vector<Instance> solids{box({0, 1, 0}, {1, 1, 1}, glm::vec4(colour, 0.0f))};
  const Image image = shoot(camera, solids);
  ASSERT_EQ(image.width, 160u);
  ASSERT_EQ(image.height, 90u);

  // Nothing drawn at the top: the clear colour, the sky's horizon.
  expect_near(image.at(80, 1), {srgb_byte(0.349f), srgb_byte(0.516f), srgb_byte(0.718f)}, 1, "sky");

  // The face toward the camera (+z) at 9 m: ambient, half sky light, the sun's
  // share, then the air haze of 9 m toward the horizon colour.
  const glm::vec3 sun = glm::normalize(glm::vec3(0.4f, 0.8f, 0.3f));
  // The face points sideways, so it gets half of the 0.30 sky light. sun.z is 0.3 / 0.943 = 0.318,
  // which makes the factor 0.18 + 0.15 + 0.302 = 0.632.
  const glm::vec3 lit = linear(colour) * (0.18f + 0.30f * 0.5f + 0.95f * sun.z);
  // The same colour as the sky above: 0.62, 0.74 and 0.86 raised to 2.2 are 0.349, 0.516 and
  // 0.718.
  const glm::vec3 horizon = linear(glm::vec3(0.62f, 0.74f, 0.86f));
  // At 9 m the haze takes a share of 1 - exp(-0.036), about 3.5 percent.
  const glm::vec3 seen = glm::mix(lit, horizon, 1.0f - std::exp(-9.0f * 0.004f));
  expect_near(image.at(80, 45), {srgb_byte(seen.r), srgb_byte(seen.g), srgb_byte(seen.b)}, 2, "face");
}

TEST_F(RendererGl, UnderwaterClearsToTheLooksScatterColour) {
  const Camera camera{{0, -1, 0}, {0, -1, -1}, 1.0f, true};
  const Image image = shoot(camera, {});
  const glm::vec3 want = linear(WaterLook{}.scatter_color);
  // First pixel, middle and last pixel of the 160 × 90 picture, so the clear colour must reach
  // from corner to corner.
  for (auto [x, y] : {std::pair{0u, 0u}, {80u, 45u}, {159u, 89u}}) {
    expect_near(image.at(x, y), {srgb_byte(want.r), srgb_byte(want.g), srgb_byte(want.b)}, 1, "scatter");
  }
}

TEST_F(RendererGl, WaterTintsWhatLiesBelowIt) {
  // The 0.01 keeps the view from pointing exactly straight down, where a view matrix built with y
  // as its up direction is undefined.
  const Camera camera{{0, 6, 0.01f}, {0, 0, 0}, 1.0f, false};
  const std::vector<Instance> ground{box({0, -1, 0}, {20, 1, 20}, {0.8f, 0.8f, 0.8f, 0.0f})};
  // The water's top is at 1.99 + 0.01 = 2 and the ground's top at -1 + 1 = 0, which gives the 2 m
  // of depth.
  const std::vector<Instance> water{box({0, 1.99f, 0}, {1, 0.01f, 1}, {0.18f, 0.46f, 0.62f, 0.55f})};
  const Image dry = shoot(camera, ground);
  const Image wet = shoot(camera, ground, water);
  const glm::ivec3 a = dry.at(80, 45), b = wet.at(80, 45);
  EXPECT_LT(b.r, a.r - 20) << "2 m of water take red away";
  EXPECT_GT(b.b - b.r, 20) << "and leave the water blue";
  // Outside the water's square nothing changes.
  expect_near(wet.at(2, 2), dry.at(2, 2), 0, "outside");
}

TEST_F(RendererGl, OutlineShowsAsARimAroundItsObject) {
  // The pixel distances used below fit a vertical view of 1.0 radian: 45 / tan(0.5) is about 82,
  // so a half width of 1 seen from 9 away covers 9.2 px, and 1.3 from 8.7 away covers 12.3.
  const Camera camera{{0, 1, 10}, {0, 1, 0}, 1.0f, false};
  const std::vector<Instance> solids{box({0, 1, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.0f})};
  const std::vector<Instance> outlines{box({0, 1, 0}, {1.3f, 1.3f, 1.3f}, {1, 0, 0, 0})};
  const std::string path = (dir_ / "outline.png").string();
  renderer_->capture = path;
  [[maybe_unused]] const DriverAllocations driver;  // shaders compiled on first use
  renderer_->render(camera, solids, {}, {}, {}, outlines, {}, WaterLook{}, HudFrame{}, nullptr);
  const Image image = read_png(path);
  ASSERT_EQ(image.width, 160u);
  // The box's face in the middle; flat red just beside it; sky far off.
  EXPECT_LT(image.at(80, 45).r, 200);
  // Pure red has no green, so this shows that the larger outline box leaves the face itself
  // uncovered.
  EXPECT_GT(image.at(80, 45).g, 100);
  // The box spans about 9 px either side of the middle, the outline about 12.
  expect_near(image.at(91, 45), {255, 0, 0}, 0, "rim");
  // 69 and 91 are both 11 px from the middle, between the box's edge and the outline's. The
  // tolerance of 0 means that neither light nor haze may alter the outline's colour.
  expect_near(image.at(69, 45), {255, 0, 0}, 0, "rim");
  expect_near(image.at(150, 45), {srgb_byte(0.349f), srgb_byte(0.516f), srgb_byte(0.718f)}, 1, "sky");
}

TEST_F(RendererGl, RingsAndSprayBlendOverTheGround) {
  const Camera camera{{0, 8, 0.01f}, {0, 0, 0}, 1.0f, false};
  const std::vector<Instance> ground{box({0, -1, 0}, {20, 1, 20}, {0.2f, 0.2f, 0.2f, 0.0f})};
  const std::string path = (dir_ / "rings.png").string();
  const std::vector<GroundRing> rings{{{0, 0, 0}, 2.0f, {1, 1, 0}, 1.0f}};
  // A still drop straight under the camera's line of sight at the left.
  const std::vector<Particle> spray{{{-3, 1, 0}, {0, 0, 0}, 0.3f, 1.0f}};
  renderer_->capture = path;
  [[maybe_unused]] const DriverAllocations driver;  // shaders compiled on first use
  renderer_->render(camera, ground, {}, spray, rings, {}, {}, WaterLook{}, HudFrame{}, nullptr);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const Image ringed = read_png(path);
  // The same view without ring or spray, as the base for the comparisons.
  const Image plain = shoot(camera, ground);
  // The ring's faint fill tints its inside yellow; outside it nothing changes.
  const glm::ivec3 inside = ringed.at(80, 45), bare = plain.at(80, 45);
  EXPECT_GT(inside.r, bare.r + 10);
  // Yellow contains no blue, so blending it in may lower the blue but never raise it.
  EXPECT_LE(inside.b, bare.b);
  expect_near(ringed.at(158, 2), plain.at(158, 2), 0, "outside the ring");
  // The spray is a light blob on the dark ground, left of the ring.
  bool spray_seen = false;
  // Searches the left part of the middle row instead of fixing the exact pixel where the drop
  // lands.
  for (std::uint32_t x = 0; x < 60; ++x) spray_seen = spray_seen || ringed.at(x, 45).b > 150;
  EXPECT_TRUE(spray_seen);
}

TEST_F(RendererGl, PerFrameLimitsTruncateSilently) {
  std::vector<Instance> solids(5000, box({0, 1, 0}, {0.1f, 0.1f, 0.1f}, {1, 1, 1, 0}));
  std::vector<Instance> water(10, box({0, 0, 0}, {1, 0.01f, 1}, {}));
  std::vector<Particle> spray(5000, Particle{{0, 1, 0}, {0, 1, 0}, 0.05f, 1.0f});
  std::vector<GroundRing> rings(100, GroundRing{{0, 0, 0}, 1.0f, {1, 1, 1}, 1.0f});
  // The Globals block has room for 32 trail entries, so the last 8 of these must be dropped and
  // not copied past its end.
  std::vector<glm::vec4> trail(40, glm::vec4(0, 0, 0, 1));
  [[maybe_unused]] const DriverAllocations driver;  // shaders compiled on first use
  // The solids are passed a second time as outlines, so that list is overfilled too. The frame has
  // to finish without a GL error.
  renderer_->render(Camera{{0, 1, 10}, {0, 1, 0}, 1.0f, false}, solids, water, spray, rings, solids, trail,
                    WaterLook{}, HudFrame{}, nullptr);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RendererGl, HudAndGuiDrawOverTheScene) {
  HudFrame hud;
  HudRect r;
  r.pos = {100, 10};
  r.size = {40, 40};
  r.fill = {1, 0, 0, 1};
  hud.rect(0, r);

  // No ImGui context is created here; GetIO uses the one that is current since the suite's setup.
  // The display size and time step have to be set before NewFrame, which checks them.
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = {160, 90};
  io.DisplayFramebufferScale = {1, 1};
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, {20, 20}, IM_COL32(0, 255, 0, 255));
  ImGui::Render();
  // GetDrawData is valid only after ImGui::Render and until the next NewFrame, so the frame is
  // drawn in between.
  const Image image = shoot(Camera{{0, 1, 10}, {0, 1, 0}, 1.0f, false}, {}, {}, hud, ImGui::GetDrawData());
  expect_near(image.at(5, 5), {0, 255, 0}, 0, "gui");
  expect_near(image.at(120, 30), {255, 0, 0}, 1, "hud");
}

TEST_F(RendererGl, CaptureFollowsResizeAndStripsRowPadding) {
  // A size with a zero side is ignored as a whole: the 600 and the 800 must not be taken over
  // either.
  renderer_->resize(0, 600);
  renderer_->resize(800, 0);
  EXPECT_EQ(renderer_->width(), 160u);
  EXPECT_EQ(renderer_->height(), 90u);
  renderer_->resize(100, 30);  // 400 bytes a row, read back padded to 512
  EXPECT_EQ(renderer_->width(), 100u);
  const std::vector<Instance> solids{box({0, 1, 0}, {1, 20, 1}, {1, 1, 1, 0})};
  const Image image = shoot(Camera{{0, 1, 10}, {0, 1, 0}, 1.0f, false}, solids);
  ASSERT_EQ(image.width, 100u);
  ASSERT_EQ(image.height, 30u);
  // The white box sits in the middle of every row, the sky at both ends.
  for (std::uint32_t y = 0; y < 30; y += 7) {
    // Padding left in would add 112 bytes, or 28 pixels, to each row and slide the box sideways
    // from row to row. By the lighting above, the white face has a red of about 207 and the sky
    // about 159, so 200 and 170 tell them apart.
    EXPECT_GT(image.at(50, y).r, 200) << y;
    EXPECT_LT(image.at(0, y).r, 170) << y;
    EXPECT_LT(image.at(99, y).r, 170) << y;
  }
}

TEST_F(RendererGl, CaptureIntoAMissingFolderReportsAndGoesOn) {
  // The folder is never created, so opening the file fails.
  renderer_->capture = (dir_ / "missing" / "shot.png").string();
  testing::internal::CaptureStderr();
  [[maybe_unused]] const DriverAllocations driver;  // shaders compiled on first use
  renderer_->render(Camera{}, {}, {}, {}, {}, {}, {}, WaterLook{}, HudFrame{}, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture failed: No such file or directory\n");
  // The request is dropped even though it failed; otherwise the next frame would try again and
  // report again.
  EXPECT_FALSE(renderer_->capture.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  // A later frame presents normally.
  renderer_->render(Camera{}, {}, {}, {}, {}, {}, {}, WaterLook{}, HudFrame{}, nullptr);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RendererGl, RippleFieldUploadsAndRefusesShortData) {
  // Two bytes per cell for 18 × 28 cells, 1008 in all. The 180 × 280 call below would need 100800,
  // and uploading it would read far past the end of the vector.
  const std::vector<std::uint8_t> data(2 * 18 * 28, 0x10);
  renderer_->set_ripple_field({29, 11, 18, 28}, 18, 28, data);
  renderer_->set_ripple_field({29, 11, 18, 28}, 18, 28, data);
  renderer_->set_ripple_field({29, 11, 18, 28}, 180, 280, data);  // too short: ignored
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::vector<Instance> water{box({0, 0, 0}, {5, 0.01f, 5}, {})};
  // Draws water after the refused call, so the field from the earlier uploads has to be still
  // usable.
  shoot(Camera{{0, 6, 0.01f}, {0, 0, 0}, 1.0f, false}, {}, water);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RendererGl, ClockRunsFromCreationWithoutWrapping) {
  const double a = renderer_->time();
  const double b = renderer_->time();
  EXPECT_GE(a, 0.0);
  // Ten minutes is far more than the suite needs, but a clock counting from some distant start,
  // such as the Unix epoch, would exceed it.
  EXPECT_LT(a, 600.0);
  EXPECT_GE(b, a);
}

TEST_F(RendererGl, VsyncPicksFifoAndBackWithoutRepeating) {
  renderer_->set_vsync(true);
  EXPECT_EQ(renderer_->present_mode(), PresentMode::Fifo);
  renderer_->set_vsync(true);
  EXPECT_EQ(renderer_->present_mode(), PresentMode::Fifo);
  // The renderer is shared, so it stays in Immediate mode for whatever test comes next.
  renderer_->set_vsync(false);
  EXPECT_EQ(renderer_->present_mode(), PresentMode::Immediate);
}

}  // namespace
}  // namespace engine
