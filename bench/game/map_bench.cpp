// Cost of the collision queries the movement step makes, against the test
// level: a ground-probe ray onto a ramp, a ball cast onto a step's edge and a
// player capsule sweep onto an edge of the turned cube.

#include "game/map.hpp"

#include <benchmark/benchmark.h>

namespace {

const map::World& level() {
  static const map::World world = map::test_world();
  return world;
}

void ray_cast(benchmark::State& state) {
  const map::World& world = level();
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.cast_ray({6, 3.7f, 19}, {0, -1, 0}, 1.475f));
  }
}
BENCHMARK(ray_cast)->Repetitions(9)->ReportAggregatesOnly();

void ball_cast(benchmark::State& state) {
  const map::World& world = level();
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.cast_ball({-8.4f, 1.625f, -10}, 0.22f, {0, -1, 0}, 1.255f));
  }
}
BENCHMARK(ball_cast)->Repetitions(9)->ReportAggregatesOnly();

void capsule_sweep(benchmark::State& state) {
  const map::World& world = level();
  const map::Capsule player{0.3f, 0.37499994f};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        world.sweep_capsule(player, {12.6f, 1.5f, -23.9f}, {12.3f, 1.5f, -23.9f}));
  }
}
BENCHMARK(capsule_sweep)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace
