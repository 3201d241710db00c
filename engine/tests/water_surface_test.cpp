// The water surface drawn for real on an offscreen GL context (Mesa's
// software rasteriser when there is no GPU), read back from frame captures.
// Where the look makes the surface flat its colour is computed here from the
// same formulas and compared; elsewhere the tests compare captures with and
// without an effect. With KEELBRAND_WATER_SHOTS naming a folder the captures
// are kept there for looking at.
//
// [SECTION] fixture: a pool with a pillar, a camera, a capture
// [SECTION] the timer's arithmetic
// [SECTION] faces drawn
// [SECTION] the flat surface from above and from below
// [SECTION] waves, wake, simulated ripples, refraction
// [SECTION] GPU timer

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/globals.hpp"
#include "engine/gpu_timer.hpp"
#include "engine/hud.hpp"
#include "engine/renderer.hpp"
#include "engine/window.hpp"
#include "engine/tests/png_read.hpp"

namespace engine {
namespace {

// ---------------------------------------------------------------------------
// [SECTION] fixture

constexpr std::uint32_t shot_w = 320, shot_h = 180;

float srgb_to_linear(int byte) {
  const float s = static_cast<float>(byte) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

int linear_to_srgb(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<int>(std::lround(s * 255.0f));
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  glm::ivec3 at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  glm::vec3 linear_at(std::uint32_t x, std::uint32_t y) const {
    const glm::ivec3 c = at(x, y);
    return {srgb_to_linear(c.x), srgb_to_linear(c.y), srgb_to_linear(c.z)};
  }
  // How many pixels differ by more than `tolerance` in some channel.
  std::size_t differing(const Image& other, int tolerance) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size() && i + 3 < other.rgba.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int{rgba[i + c]} - int{other.rgba[i + c]}) > tolerance) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
};

Image read_png(const std::string& path) { return png_test::read_png<Image>(path); }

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

// A pool like the test level's: water from (29, 0, 11) to (47, 5, 39) over a
// sandy floor, walls around it and a pillar standing out of the water.
const std::vector<Instance> pool_solids{
    box({38, -1, 25}, {40, 1, 40}, {0.76f, 0.70f, 0.55f, 1.0f}),
    box({28.5f, 3, 25}, {0.5f, 3, 14.5f}, {0.55f, 0.57f, 0.6f, 1.0f}),
    box({47.5f, 3, 25}, {0.5f, 3, 14.5f}, {0.55f, 0.57f, 0.6f, 1.0f}),
    box({38, 3, 10.5f}, {9, 3, 0.5f}, {0.55f, 0.57f, 0.6f, 1.0f}),
    box({38, 3, 39.5f}, {9, 3, 0.5f}, {0.55f, 0.57f, 0.6f, 1.0f}),
    box({34, 4, 30}, {0.6f, 4, 0.6f}, {0.8f, 0.45f, 0.3f, 1.0f}),
};
// The water as the client draws it: a 2 cm slab whose top is the surface.
const std::vector<Instance> pool_water{box({38, 4.99f, 25}, {8.98f, 0.01f, 13.98f}, {0.18f, 0.46f, 0.62f, 0.55f})};

// A look whose surface is flat: no swells, no fine ripples.
WaterLook flat_look() {
  WaterLook look;
  look.wave_strength = 0.0f;
  look.detail_strength = 0.0f;
  // and nothing that changes with the clock: the gusts would move the glints
  look.wave_speed = 0.0f;
  look.gust_strength = 0.0f;
  return look;
}

Camera looking(glm::vec3 eye, glm::vec3 target, bool underwater = false) {
  return Camera{eye, target, 1.2217305f, underwater};
}

class WaterSurface : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // The GL driver keeps a few allocations of its own for the life of the
    // process and is unloaded before the leak check can name them.
    __lsan::ScopedDisabler driver_allocations;
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto w = Window::create({"water test", static_cast<int>(shot_w), static_cast<int>(shot_h)});
    ASSERT_TRUE(w) << w.error();
    window_ = *w;
    auto r = Renderer::create(window_);
    ASSERT_TRUE(r) << r.error();
    renderer_ = std::move(*r);
  }
  static void TearDownTestSuite() {
    renderer_.reset();
    window_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(renderer_);
    if (const char* keep = std::getenv("KEELBRAND_WATER_SHOTS")) {
      dir_ = keep;
      keep_ = true;
    } else {
      dir_ = std::filesystem::temp_directory_path() / ("keelbrand-water-" + std::to_string(::getpid()));
    }
    std::filesystem::create_directories(dir_);
    renderer_->resize(shot_w, shot_h);
    renderer_->set_ripple_field(glm::vec4(0.0f), 1, 1, std::vector<std::uint8_t>{0, 0});
  }
  void TearDown() override {
    if (!keep_) std::filesystem::remove_all(dir_);
  }

  struct Frame {
    std::vector<Instance> solids = pool_solids;
    std::vector<Instance> water = pool_water;
    std::vector<glm::vec4> trail;
    WaterLook look;
  };

  Image shoot(const std::string& name, const Camera& camera, const Frame& f) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler driver_allocations;  // shaders compiled on first use
#endif
    const std::string path = (dir_ / (name + ".png")).string();
    renderer_->capture = path;
    renderer_->render(camera, f.solids, f.water, {}, {}, {}, f.trail, f.look, HudFrame{}, nullptr);
    return read_png(path);
  }

  static inline std::shared_ptr<Window> window_;
  static inline std::unique_ptr<Renderer> renderer_;
  std::filesystem::path dir_;
  bool keep_ = false;
};

// The shared shader functions, on the CPU, for the expected colours.
glm::vec3 sky_color(float up) {
  const glm::vec3 horizon = linear(glm::vec3(0.62f, 0.74f, 0.86f));
  const glm::vec3 zenith = linear(glm::vec3(0.36f, 0.55f, 0.80f));
  return glm::mix(horizon, zenith, std::sqrt(std::clamp(up, 0.0f, 1.0f)));
}

glm::vec3 through_water(const WaterLook& look, glm::vec3 c, float dist, float extra) {
  const glm::vec3 t = glm::exp(-(glm::max(look.absorption, glm::vec3(0.0f)) + extra) * dist);
  return c * t + linear(look.scatter_color) * (glm::vec3(1.0f) - t);
}

void expect_colour(glm::ivec3 got, glm::vec3 want_linear, int tolerance, const char* what) {
  const glm::ivec3 want{linear_to_srgb(want_linear.r), linear_to_srgb(want_linear.g), linear_to_srgb(want_linear.b)};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c << ": got (" << got.x << ", " << got.y << ", "
                                            << got.z << "), want (" << want.x << ", " << want.y << ", " << want.z
                                            << ")";
  }
}

// ---------------------------------------------------------------------------
// [SECTION] the timer's arithmetic

TEST(GpuTimerArithmetic, FirstValueOutrightThenTenPercent) {
  EXPECT_FLOAT_EQ(smooth_gpu_ms(std::nullopt, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(smooth_gpu_ms(2.0f, 4.0f), 2.2f);
  EXPECT_FLOAT_EQ(gpu_interval_ms(1'000'000, 3'500'000), 2.5f);
  EXPECT_FLOAT_EQ(gpu_interval_ms(5, 4), 0.0f);  // a clock that ran backwards
}

// ---------------------------------------------------------------------------
// [SECTION] faces drawn

TEST_F(WaterSurface, SidesOfTheSlabDrawNothing) {
  // Level with the slab, looking along it: only its 2 cm side faces the eye.
  const Camera side = looking({20, 4.99f, 25}, {38, 4.99f, 25});
  Frame f;
  const Image wet = shoot("side_wet", side, f);
  f.water.clear();
  const Image dry = shoot("side_dry", side, f);
  EXPECT_EQ(wet.differing(dry, 0), 0u);
}

// ---------------------------------------------------------------------------
// [SECTION] the flat surface from above and from below

TEST_F(WaterSurface, FlatSurfaceFromAboveIsTheFloorSeenThroughWater) {
  const Camera above = looking({38, 10, 25.001f}, {38, 0, 25});
  Frame f;
  f.look = flat_look();
  const Image wet = shoot("above_flat", above, f);
  f.water.clear();
  const Image dry = shoot("above_dry", above, f);

  // Straight down through 5 m of water onto the floor: the depth tint, 2 % of
  // the zenith's reflection, then 5 m of air haze over the surface.
  const std::uint32_t x = shot_w / 2, y = shot_h / 2;
  const glm::vec3 behind = dry.linear_at(x, y);
  glm::vec3 want = through_water(f.look, behind, 5.0f, 0.0f);
  want = glm::mix(want, sky_color(1.0f), 0.02f);
  want = glm::mix(want, sky_color(0.0f), 1.0f - std::exp(-5.0f * 0.004f));
  expect_colour(wet.at(x, y), want, 2, "through 5 m of water");
  EXPECT_LT(wet.at(x, y).r, dry.at(x, y).r - 60) << "the water takes red away";
}

TEST_F(WaterSurface, FromBelowTheSkyShowsInSnellsWindowAndTheWaterOutsideIt) {
  Frame f;
  f.look = flat_look();
  {
    // Straight up from 3 m below the surface: the bright sky through the
    // window, seen through 3 m of water with the under-water fog.
    const Camera up = looking({38, 2, 25}, {38.001f, 10, 25}, true);
    const Image image = shoot("below_up", up, f);
    const glm::vec3 sky = sky_color(1.0f) * 1.2f;
    const glm::vec3 want = through_water(f.look, sky, 4.98f - 2.0f, f.look.underwater_fog);
    expect_colour(image.at(shot_w / 2, shot_h / 2), want, 3, "window");
  }
  {
    // At a grazing angle the surface mirrors the darker water below.
    const Camera slant = looking({38, 4, 14}, {38, 4.9f, 24}, true);
    const Image image = shoot("below_slant", slant, f);
    const glm::vec3 mirror = linear(f.look.scatter_color) * 0.7f;
    // The centre of the view meets the surface about 9.9 m away.
    const float dist = std::hypot(10.0f * 0.98f / 0.9f, 0.98f);
    const glm::vec3 want = through_water(f.look, mirror, dist, f.look.underwater_fog);
    expect_colour(image.at(shot_w / 2, shot_h / 2), want, 4, "outside the window");
  }
  {
    // Looking up at 45 degrees with the default waves: the window is a bright
    // patch overhead, darker water around it.
    f.look = WaterLook{};
    const Camera oblique = looking({38, 1, 20}, {38, 3, 22}, true);
    const Image image = shoot("below_oblique", oblique, f);
    EXPECT_GT(image.at(shot_w / 2, 5).b, image.at(shot_w / 2, shot_h - 5).b);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] waves, wake, simulated ripples, refraction

TEST_F(WaterSurface, WavesMoveTheSurfaceAndAFoamLineRingsThePillar) {
  const Camera above = looking({26, 12, 20}, {38, 3, 28});
  Frame f;
  f.look = flat_look();
  const Image flat = shoot("waves_flat", above, f);
  f.look = WaterLook{};
  const Image waves = shoot("waves_default", above, f);
  EXPECT_GT(waves.differing(flat, 3), 2000u) << "the swells and ripples show";
  f.look.foam_strength = 0.0f;
  const Image no_foam = shoot("waves_no_foam", above, f);
  EXPECT_GT(waves.differing(no_foam, 8), 0u) << "foam where the pillar and walls meet the water";
}

TEST_F(WaterSurface, AWakeFollowsTheTrailAndVanishesWithoutStrength) {
  const Camera above = looking({38, 9, 20}, {38, 4, 25.5f});
  Frame f;
  f.look = flat_look();
  const Image calm = shoot("wake_none", above, f);
  // A swimmer at (38, 25) heading toward -z, having come from +z at 3 m/s.
  const float now = static_cast<float>(renderer_->time());
  for (int i = 0; i < 16; ++i) {
    f.trail.emplace_back(38.0f, 25.0f + 0.3f * static_cast<float>(i), now - 0.1f * static_cast<float>(i), 3.0f);
  }
  f.trail.insert(f.trail.begin(), f.trail.front());
  const Image wake = shoot("wake", above, f);
  EXPECT_GT(wake.differing(calm, 4), 200u);
  f.look.wake_strength = 0.0f;
  EXPECT_EQ(shoot("wake_zero", above, f).differing(calm, 0), 0u);
  // A trail of one point draws nothing either.
  f.look.wake_strength = 1.0f;
  f.trail.resize(1);
  EXPECT_EQ(shoot("wake_one_point", above, f).differing(calm, 0), 0u);
}

TEST_F(WaterSurface, TheWakeGrowsWithSpeedOverFourAndAHalfUpToOneAndAHalf) {
  // Looking down on the wake's arms 3 to 4 m behind the swimmer, away from
  // the broken water close behind it, which drifts with the clock.
  const Camera above = looking({38, 6.5f, 29.0f}, {38, 5, 28.3f});
  Frame f;
  f.look = flat_look();
  // From 5.625 m/s on the wave length stops growing, so only the strength
  // factor tells these speeds apart. Every point is laid "later" than the
  // clock, so none has aged between the shots.
  const float later = static_cast<float>(renderer_->time()) + 1000.0f;
  auto swim = [&](float speed, float strength) {
    f.trail.clear();
    for (int i = 0; i < 16; ++i) f.trail.emplace_back(38.0f, 25.0f + 0.3f * static_cast<float>(i), later, speed);
    f.trail.insert(f.trail.begin(), f.trail.front());
    f.look.wake_strength = strength;
    return shoot("wake_" + std::to_string(speed) + "_" + std::to_string(strength), above, f);
  };
  const Image capped = swim(9.0f, 1.0f);                  // 9 / 4.5 = 2, held at 1.5
  EXPECT_EQ(swim(12.0f, 1.0f).differing(capped, 1), 0u);  // also held at 1.5
  EXPECT_EQ(swim(6.0f, 1.125f).differing(capped, 1), 0u)  // 6 / 4.5 x 1.125 = 1.5
      << "the factor is speed / 4.5 below the cap";
  EXPECT_GT(swim(6.0f, 1.0f).differing(capped, 2), 500u) << "1.33 is weaker than 1.5";
}

TEST_F(WaterSurface, TheSimulatedFieldBendsTheSurfaceOnlyWhereItIsSet) {
  const Camera above = looking({38, 11, 20}, {38, 4, 25.5f});
  Frame f;
  f.look = flat_look();
  const Image calm = shoot("field_none", above, f);
  // A field of ring-like slopes over a 4 m square around (38, 25).
  const std::uint32_t n = 40;
  std::vector<std::uint8_t> bytes(2 * n * n);
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(i) - 19.5f, z = static_cast<float>(j) - 19.5f;
      const float r = std::hypot(x, z);
      const float s = std::sin(r * 0.8f) * 100.0f / (1.0f + 0.05f * r);
      bytes[2 * (j * n + i)] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s * x / std::max(r, 0.5f)));
      bytes[2 * (j * n + i) + 1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s * z / std::max(r, 0.5f)));
    }
  }
  renderer_->set_ripple_field({36, 23, 4, 4}, n, n, bytes);
  const Image rings = shoot("field_rings", above, f);
  EXPECT_GT(rings.differing(calm, 4), 200u);
  f.look.ripple_strength = 0.0f;
  EXPECT_EQ(shoot("field_no_strength", above, f).differing(calm, 0), 0u);
}

TEST_F(WaterSurface, NothingInFrontOfTheWaterIsBentIntoIt) {
  // Looking down past a red block hanging above the water, with strong
  // refraction: every water pixel lies behind the block, so a bent sample
  // that would land on the block is not taken and no water pixel turns red
  // (one touching the block may take a little of it through the colour's
  // filtering).
  const Camera view = looking({36, 10, 25.001f}, {36, 0, 25});
  Frame f;
  f.solids.back() = box({36, 7, 25}, {0.6f, 1.0f, 0.6f}, {1.0f, 0.0f, 0.0f, 0.0f});
  f.look.refraction_strength = 40.0f;
  const Image wet = shoot("refraction", view, f);
  f.water.clear();
  const Image dry = shoot("refraction_dry", view, f);
  auto red = [](glm::ivec3 c) { return c.r > c.g + 30 && c.r > c.b + 30; };
  auto near_block = [&](std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t j = y > 0 ? y - 1 : 0; j <= std::min(y + 1, shot_h - 1); ++j) {
      for (std::uint32_t i = x > 0 ? x - 1 : 0; i <= std::min(x + 1, shot_w - 1); ++i) {
        if (red(dry.at(i, j))) return true;
      }
    }
    return false;
  };
  std::size_t block = 0, smeared = 0;
  for (std::uint32_t y = 0; y < shot_h; ++y) {
    for (std::uint32_t x = 0; x < shot_w; ++x) {
      block += red(dry.at(x, y));
      smeared += red(wet.at(x, y)) && !near_block(x, y);
    }
  }
  ASSERT_GT(block, 200u);
  EXPECT_EQ(smeared, 0u);
}

// ---------------------------------------------------------------------------
// [SECTION] GPU timer

TEST_F(WaterSurface, GpuTimerMeasuresTheWaterPassWithoutWaiting) {
  const Camera above = looking({38, 10, 20}, {38, 4, 26});
  Frame f;
  if (!renderer_->has_gpu_timer()) {
    for (int i = 0; i < 3; ++i) shoot("timer", above, f);
    EXPECT_FALSE(renderer_->water_ms().has_value());
    GTEST_SKIP() << "no timestamp queries here";
  }
  // A frame never waits for its measurement; one arrives within a few frames.
  for (int i = 0; i < 20 && !renderer_->water_ms(); ++i) shoot("timer", above, f);
  ASSERT_TRUE(renderer_->water_ms().has_value());
  EXPECT_GE(*renderer_->water_ms(), 0.0f);
  EXPECT_LT(*renderer_->water_ms(), 10'000.0f);
}

}  // namespace
}  // namespace engine
