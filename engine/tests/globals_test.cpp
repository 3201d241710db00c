/*
 * Checks the CPU side of what the renderer hands to its shaders: the globals block, the camera
 * matrix, the present mode, the cube mesh and the packed instances, particles and rings. Each test
 * calls plain functions and compares the returned values, so no window or graphics device is
 * involved. Expected colours are built with the same 2.2 power that the first test pins down for
 * linear().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <glm/geometric.hpp>

#include "engine/globals.hpp"

namespace engine {
namespace {

TEST(Linear, PowerOnNonNegativeChannels) {
  EXPECT_FLOAT_EQ(linear(0.5f), std::pow(0.5f, 2.2f));
  // Negative input becomes zero first, since pow of a negative base with a fractional exponent is
  // NaN.
  EXPECT_EQ(linear(-0.2f), 0.0f);
  EXPECT_EQ(linear(1.0f), 1.0f);
  const glm::vec3 c = linear(glm::vec3(-0.2f, 0.5f, 1.0f));
  EXPECT_EQ(c, glm::vec3(0.0f, std::pow(0.5f, 2.2f), 1.0f));
}

TEST(Globals, ValuesForAKnownCameraAndTheDefaultLook) {
  Camera camera{{1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, true};
  const glm::mat4 vp = view_proj(camera, 1600, 900);
  const std::vector<glm::vec4> trail{{1, 2, 3, 4}, {5, 6, 7, 8}};
  const Globals g = fill_globals(camera, vp, WaterLook{}, 12.5f, {1, 2, 3, 4}, trail);
  EXPECT_EQ(g.view_proj, vp);
  // The w of eye carries the underwater flag, 1 here and 0 once the flag is cleared at the end of
  // the test.
  EXPECT_EQ(g.eye, glm::vec4(1, 2, 3, 1));
  EXPECT_NEAR(glm::length(glm::vec3(g.sun)), 1.0f, 1e-6f);
  // The sun is normalised, so its direction is checked by a ratio, which scaling leaves alone.
  EXPECT_NEAR(g.sun.y / g.sun.x, 2.0f, 1e-6f);
  EXPECT_EQ(g.sun.w, 0.0f);
  EXPECT_EQ(g.absorb, glm::vec4(0.45f, 0.12f, 0.08f, 0.04f));
  EXPECT_EQ(g.scatter, glm::vec4(linear(glm::vec3(0.04f, 0.22f, 0.30f)), 1.0f));
  // The time argument travels in the last component, next to three wave settings of the default
  // look.
  EXPECT_EQ(g.waves, glm::vec4(0.5f, 1.0f, 0.6f, 12.5f));
  EXPECT_EQ(g.foam, glm::vec4(0.08f, 0.6f, 1.0f, 0.1f));
  EXPECT_EQ(g.detail, glm::vec4(1.0f, 0.6f, 1.0f, 0.0f));
  EXPECT_EQ(g.field, glm::vec4(1, 2, 3, 4));
  // The first component is the number of trail points in use, 2 here; slots after them are zero.
  EXPECT_EQ(g.wake, glm::vec4(2.0f, 1.0f, 6.0f, 2.0f));
  EXPECT_EQ(g.trail[0], trail[0]);
  EXPECT_EQ(g.trail[1], trail[1]);
  EXPECT_EQ(g.trail[2], glm::vec4(0.0f));
  camera.underwater = false;
  EXPECT_EQ(fill_globals(camera, vp, WaterLook{}, 0.0f, {}, {}).eye.w, 0.0f);
}

TEST(Globals, LookValuesAreClampedWhereTheShadersNeedIt) {
  WaterLook look;
  // Every value set below lies outside its range, apart from some colour and absorption channels
  // that are left valid to show that clamping works per channel. Sizes, lengths and fade stop at a
  // small positive floor, while gust strength is held to 0..1 and absorption, scatter colour and
  // fog stop at zero.
  look.wave_size = 0.0f;
  look.foam_width = 0.0f;
  look.wake_length = 0.1f;
  look.wake_fade = 0.0f;
  look.gust_strength = 1.8f;
  look.absorption = {-1.0f, 0.2f, 0.3f};
  look.scatter_color = {0.5f, -0.1f, 0.2f};
  look.underwater_fog = -3.0f;
  const Globals g = fill_globals(Camera{}, glm::mat4(1.0f), look, 0.0f, {}, {});
  EXPECT_EQ(g.waves.y, 0.05f);
  EXPECT_EQ(g.foam.x, 0.001f);
  EXPECT_EQ(g.wake.z, 0.5f);
  EXPECT_EQ(g.wake.w, 0.1f);
  EXPECT_EQ(g.detail.y, 1.0f);
  EXPECT_EQ(glm::vec3(g.absorb), glm::vec3(0.0f, 0.2f, 0.3f));
  EXPECT_EQ(g.absorb.w, 0.0f);
  EXPECT_EQ(g.scatter.y, 0.0f);
  look.gust_strength = -0.5f;
  EXPECT_EQ(fill_globals(Camera{}, glm::mat4(1.0f), look, 0.0f, {}, {}).detail.y, 0.0f);
}

TEST(Globals, TrailKeepsTheNewest32Points) {
  std::vector<glm::vec4> trail;
  for (int i = 0; i < 40; ++i) trail.emplace_back(static_cast<float>(i), 0.0f, 0.0f, 0.0f);
  const Globals g = fill_globals(Camera{}, glm::mat4(1.0f), WaterLook{}, 0.0f, {}, trail);
  // Of 40 points the first 32 are kept in order and entries 32 to 39 are dropped. A caller who
  // wants the newest points kept must therefore put them at the front.
  EXPECT_EQ(g.wake.x, 32.0f);
  EXPECT_EQ(g.trail[0].x, 0.0f);
  EXPECT_EQ(g.trail[31].x, 31.0f);
}

TEST(ShaderTime, WrapsHourlyWhileTheClockDoesNot) {
  EXPECT_FLOAT_EQ(shader_time(3600.5), 0.5f);
  EXPECT_FLOAT_EQ(shader_time(12.25), 12.25f);
  // 172801 seconds is 48 whole hours and one second, so many wraps at once also leave just the
  // remainder.
  EXPECT_FLOAT_EQ(shader_time(7200.0 * 24 + 1.0), 1.0f);
}

TEST(ViewProj, ReversedInfiniteDepthIsNearOverDistance) {
  const Camera camera{{0, 0, 0}, {0, 0, -1}, std::numbers::pi_v<float> / 2.0f, false};
  const glm::mat4 m = view_proj(camera, 200, 100);
  // With the near plane at 0.1, depth is 1 at distance 0.1, 0.1 at distance 1 and falls towards 0
  // without a far limit. Depth tests must therefore treat the greater value as nearer.
  for (float d : {0.1f, 1.0f, 10.0f, 1000.0f}) {
    SCOPED_TRACE(d);
    const glm::vec4 clip = m * glm::vec4(0.0f, 0.0f, -d, 1.0f);
    EXPECT_NEAR(clip.z / clip.w, 0.1f / d, 1e-6f);
  }
  // fov 90 degrees: f = 1; aspect 2 halves x.
  const glm::vec4 right = m * glm::vec4(2.0f, 1.0f, -2.0f, 1.0f);
  // The point is 2 ahead, so w is 2: x gives 2 * 0.5 / 2 and y gives 1 / 2, both 0.5.
  EXPECT_NEAR(right.x / right.w, 0.5f, 1e-6f);
  EXPECT_NEAR(right.y / right.w, 0.5f, 1e-6f);
  // A zero height counts as one.
  const glm::mat4 flat = view_proj(camera, 10, 0);
  // Aspect is 10 / 1, so the x scale is 1 / 10. Without the floor on height this would divide by
  // zero.
  EXPECT_NEAR(flat[0][0], 0.1f, 1e-6f);
}

TEST(ViewProj, LooksFromEyeTowardTargetWithYUp) {
  const Camera camera{{10, 5, 0}, {0, 5, 0}, 1.0f, false};
  const glm::mat4 m = view_proj(camera, 100, 100);
  const glm::vec4 ahead = m * glm::vec4(0, 5, 0, 1);
  EXPECT_NEAR(ahead.x / ahead.w, 0.0f, 1e-6f);
  EXPECT_NEAR(ahead.y / ahead.w, 0.0f, 1e-6f);
  // The sign of clip y and x is enough without dividing, because both points are in front of the
  // eye and have a positive w.
  EXPECT_GT((m * glm::vec4(0, 6, 0, 1)).y, 0.0f);      // up is up
  EXPECT_GT((m * glm::vec4(0, 5, -1, 1)).x, 0.0f);     // looking along -x, -z is to the right
  EXPECT_LT((m * glm::vec4(20, 5, 0, 1)).w, 0.0f);     // behind the eye
}

TEST(PresentMode, Choice) {
  using enum PresentMode;
  struct Case {
    bool vsync;
    std::vector<PresentMode> supported;
    PresentMode expected;
  };
  // With vsync the answer is Fifo whatever is supported. Without it Mailbox wins over Immediate
  // regardless of list order, and Fifo is the fallback even for an empty list.
  const std::vector<Case> cases{
      {true, {Mailbox, Immediate}, Fifo},     {true, {}, Fifo},
      {false, {Immediate, Fifo}, Immediate},  {false, {Fifo, Immediate, Mailbox}, Mailbox},
      {false, {Fifo}, Fifo},                  {false, {}, Fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vsync << " " << c.supported.size());
    EXPECT_EQ(choose_present_mode(c.vsync, c.supported), c.expected);
  }
}

TEST(CubeMesh, TwentyFourVerticesThirtySixCounterClockwiseIndices) {
  const CubeMesh mesh = cube_mesh();
  ASSERT_EQ(mesh.indices.size(), 36u);
  for (const Vertex& v : mesh.vertices) {
    // Corners of the -1..1 cube, the normal one of the axes.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(std::abs(v.pos[a]), 1.0f);
    EXPECT_EQ(glm::dot(v.normal, v.normal), 1.0f);
    // For a corner of this cube the product is 1 only if the vertex lies on the face its normal
    // points out of; on the opposite face it would be -1.
    EXPECT_EQ(glm::dot(v.pos, v.normal), 1.0f);
  }
  for (std::size_t t = 0; t < 36; t += 3) {
    const Vertex& a = mesh.vertices[mesh.indices[t]];
    const Vertex& b = mesh.vertices[mesh.indices[t + 1]];
    const Vertex& c = mesh.vertices[mesh.indices[t + 2]];
    // All three corners share one normal, so a triangle never spans two faces and shading stays
    // flat.
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.normal, c.normal);
    // Counter-clockwise seen from outside: the winding's normal points out.
    EXPECT_GT(glm::dot(glm::cross(b.pos - a.pos, c.pos - a.pos), a.normal), 0.0f) << "triangle " << t / 3;
  }
  EXPECT_EQ(mesh.vertices[0].pos, glm::vec3(1, -1, -1));
  EXPECT_EQ(mesh.vertices[0].normal, glm::vec3(1, 0, 0));
}

TEST(Uploads, ParticlesAndRings) {
  const GpuParticle p = to_gpu(Particle{{1, 2, 3}, {4, 5, 6}, 0.25f, 1.7f});
  EXPECT_EQ(p.pos_size, glm::vec4(1, 2, 3, 0.25f));
  // Alpha is clamped to 0..1 on upload: 1.7 becomes 1 and, below, -0.5 becomes 0.
  EXPECT_EQ(p.vel_alpha, glm::vec4(4, 5, 6, 1.0f));
  EXPECT_EQ(to_gpu(Particle{{}, {}, 0.1f, -0.5f}).vel_alpha.w, 0.0f);
  const GpuRing r = to_gpu(GroundRing{{1, 0, 2}, 0.5f, {-0.2f, 0.5f, 1.0f}, 2.0f});
  EXPECT_EQ(r.centre_radius, glm::vec4(1, 0, 2, 0.5f));
  // The ring colour goes through linear(), which also turns the -0.2 into 0, and alpha 2 is cut to
  // 1.
  EXPECT_EQ(r.color_alpha, glm::vec4(0.0f, std::pow(0.5f, 2.2f), 1.0f, 1.0f));
}

TEST(Uploads, InstanceLimitDropsOutlinesFirstThenWater) {
  struct Case {
    std::size_t solids, water, outlines;
    InstanceRanges expected;
  };
  // The limit is 4096 in total, and the expected values are running ends, not counts: 10, 2 and 3
  // give 10, 12, 15. With 4000 solids only 96 of 200 water instances fit and no outlines; with
  // 4090 water instances 6 of 10 outlines fit.
  const std::vector<Case> cases{
      {4000, 200, 50, {4000, 4096, 4096}},
      {4096, 1, 0, {4096, 4096, 4096}},
      {10, 2, 3, {10, 12, 15}},
      {0, 0, 0, {0, 0, 0}},
      {5000, 10, 10, {4096, 4096, 4096}},
      {0, 4090, 10, {0, 4090, 4096}},
  };
  // Shared by all cases, so the size check below also shows that each call replaces what the
  // previous one left.
  std::vector<Instance> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.solids << " " << c.water << " " << c.outlines);
    // The colour marks the group, which lets the loop below tell from the output where each
    // instance came from.
    const std::vector<Instance> solids(c.solids, Instance{glm::mat4(1.0f), {1, 0, 0, 0}});
    const std::vector<Instance> water(c.water, Instance{glm::mat4(1.0f), {0, 1, 0, 0}});
    const std::vector<Instance> outlines(c.outlines, Instance{glm::mat4(1.0f), {0, 0, 1, 0}});
    const InstanceRanges r = pack_instances(solids, water, outlines, out);
    EXPECT_EQ(r.solids, c.expected.solids);
    EXPECT_EQ(r.water_end, c.expected.water_end);
    EXPECT_EQ(r.total, c.expected.total);
    ASSERT_EQ(out.size(), r.total);
    for (std::uint32_t i = 0; i < r.total; ++i) {
      const glm::vec4 want = i < r.solids ? glm::vec4(1, 0, 0, 0) : i < r.water_end ? glm::vec4(0, 1, 0, 0) : glm::vec4(0, 0, 1, 0);
      ASSERT_EQ(out[i].color, want) << i;
    }
  }
}

}  // namespace
}  // namespace engine
