// The renderer's CPU share of a frame, without the GPU: filling the uniform
// record and packing the draw lists of the test level with 20 other players
// (two boxes each), their outlines and a full wake trail. Both should be a
// few microseconds.

#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/globals.hpp"
#include "game/map.hpp"

namespace {

// Measures two pieces of per-frame work on fixed data. box turns a centre, half extents and a
// rotation into a model matrix whose scaled columns carry a cube from -1 to 1 onto the wanted box;
// the ground's centre y of -1 and half height of 1 put its top at 0. scene builds its lists once,
// and both benchmarks only read them: globals_fill uses just the trail, draw_list_packing the
// rest.
engine::Instance box(glm::vec3 centre, glm::vec3 half, glm::quat rotation, glm::vec4 color) {
  const glm::mat4 r = glm::mat4_cast(rotation);
  engine::Instance i;
  i.model = glm::mat4(r[0] * half.x, r[1] * half.y, r[2] * half.z, glm::vec4(centre, 1.0f));
  i.color = color;
  return i;
}

struct Scene {
  std::vector<engine::Instance> solids, water, outlines;
  std::vector<engine::Particle> particles;
  std::vector<engine::GroundRing> rings;
  std::vector<glm::vec4> trail;
};

// Filled inside a lambda so that the finished object can be const. The static is initialised on
// the first call, and later calls return the same object.
const Scene& scene() {
  static const Scene s = [] {
    Scene s;
    s.solids.push_back(box({0, -1, 0}, {200, 1, 200}, glm::quat(1, 0, 0, 0), {0.36f, 0.52f, 0.30f, 1.0f}));
    for (const map::Block& b : map::test_map()) s.solids.push_back(box(b.center, b.half_extents, b.rotation, glm::vec4(b.color, 0.5f)));
    // 21 figures of two boxes each, 42 instances: the 20 others and one more.
    for (int p = 0; p < 21; ++p) {
      const glm::vec3 feet(static_cast<float>(p) * 2.0f, 0.0f, 5.0f);
      s.solids.push_back(box(feet + glm::vec3(0, 0.9f, 0), {0.3f, 0.9f, 0.2f}, glm::quat(1, 0, 0, 0), {0.3f, 0.55f, 0.9f, 0}));
      // Spans 0.18 to 0.42 along z from the feet while the body ends at 0.2, so it sticks out of
      // the front.
      s.solids.push_back(box(feet + glm::vec3(0, 1.45f, 0.3f), {0.12f, 0.08f, 0.12f}, glm::quat(1, 0, 0, 0), {0.2f, 0.2f, 0.25f, 0}));
    }
    for (const map::Water& w : map::test_water()) {
      s.water.push_back(box((w.min + w.max) * 0.5f, (w.max - w.min) * 0.5f, glm::quat(1, 0, 0, 0), {0.18f, 0.46f, 0.62f, 0.55f}));
    }
    for (int i = 0; i < 49; ++i) s.outlines.push_back(box({0.6f, 0.03f, 0.0f}, {0.05f, 0.012f, 0.035f}, glm::quat(1, 0, 0, 0), {1, 1, 1, 0}));
    for (int i = 0; i < 400; ++i) s.particles.push_back({{0, 1, 0}, {0, 2, 0}, 0.05f, 0.8f});
    for (int i = 0; i < 8; ++i) s.rings.push_back({{static_cast<float>(i), 0, 0}, 1.5f, {1, 0.8f, 0.2f}, 1});
    for (int i = 0; i < 32; ++i) s.trail.emplace_back(static_cast<float>(i) * 0.2f, 25.0f, 100.0f - static_cast<float>(i) * 0.1f, 3.0f);
    return s;
  }();
  return s;
}

void globals_fill(benchmark::State& state) {
  const engine::Camera camera{{10, 8, 30}, {0, 1, 0}, 1.0f, false};
  const engine::WaterLook look;
  for (auto _ : state) {
    // Computed inside the loop, so the time covers the matrix as well as the record.
    const glm::mat4 vp = engine::view_proj(camera, 1600, 900);
    engine::Globals g = engine::fill_globals(camera, vp, look, 12.5f, {29, 11, 18, 28}, scene().trail);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(globals_fill);

void draw_list_packing(benchmark::State& state) {
  // Fetched before the loop, so building the scene is not part of the packing time.
  const Scene& s = scene();
  std::vector<engine::Instance> instances;
  instances.reserve(engine::max_instances);
  std::vector<engine::GpuParticle> particles;
  particles.reserve(engine::max_particles);
  std::vector<engine::GpuRing> rings;
  rings.reserve(engine::max_rings);
  for (auto _ : state) {
    const engine::InstanceRanges r = engine::pack_instances(s.solids, s.water, s.outlines, instances);
    // clear keeps the storage reserved above, so refilling allocates nothing while the scene fits
    // the reserved limits.
    particles.clear();
    for (const engine::Particle& p : s.particles) particles.push_back(engine::to_gpu(p));
    rings.clear();
    for (const engine::GroundRing& g : s.rings) rings.push_back(engine::to_gpu(g));
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(instances.data());
    benchmark::DoNotOptimize(particles.data());
    benchmark::DoNotOptimize(rings.data());
  }
}
BENCHMARK(draw_list_packing);

}  // namespace
