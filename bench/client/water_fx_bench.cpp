// Cost of the water effects' work per fixed step over the test level's pool:
// one ripple step (with a ringing source and a swimmer's bump), the slope
// bytes handed to the GPU each frame, and one spray step with a full list.
// Together they should stay well under 0.3 ms.

#include "client/water/effects.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr float dt = 1.0f / 60.0f;

const map::World& level() {
  static const map::World world = map::test_world();
  return world;
}

water_fx::RippleSim stirred_pool() {
  water_fx::RippleSim sim(level().water.front());
  sim.impact(38, 25, 9);
  for (int i = 0; i < 30; ++i) {
    sim.push(36 + 0.05f * static_cast<float>(i), 22, 0.35f, -0.004f);
    sim.step(dt, 1.2f, 2.5f);
  }
  return sim;
}

void ripple_step(benchmark::State& state) {
  water_fx::RippleSim sim = stirred_pool();
  for (auto _ : state) {
    sim.push(37, 22, 0.35f, -0.004f);
    sim.step(dt, 1.2f, 2.5f);
    benchmark::DoNotOptimize(sim.heights().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sim.heights().size()));
}
BENCHMARK(ripple_step)->Unit(benchmark::kMicrosecond);

void ripple_slopes(benchmark::State& state) {
  water_fx::RippleSim sim = stirred_pool();
  for (auto _ : state) benchmark::DoNotOptimize(sim.slopes().data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sim.heights().size()));
}
BENCHMARK(ripple_slopes)->Unit(benchmark::kMicrosecond);

// A full spray: bursts until the list is at its bound, each step moving every
// drop and looking up the water under each falling one.
void splashes_step(benchmark::State& state) {
  water_fx::Splashes full;
  while (full.drops().size() < water_fx::Splashes::max_drops) full.burst({38, 5, 25}, 40, 7);
  for (auto _ : state) {
    state.PauseTiming();
    water_fx::Splashes spray = full;
    state.ResumeTiming();
    benchmark::DoNotOptimize(spray.update(dt, level()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(full.drops().size()));
}
BENCHMARK(splashes_step)->Unit(benchmark::kMicrosecond);

}  // namespace
