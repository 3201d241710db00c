// Cost of one movement step (player::step) in the situations a server meets
// every step for every player: standing, running on open ground, running
// into a wall, on the stairs, swimming and climbing. Each iteration steps the
// same start state, so every iteration does the same work.

#include "game/player.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using player::MoveInput;
using player::PlayerState;

constexpr float dt = 1.0f / 60.0f;
constexpr float half_pi = 1.57079633f;

const map::World& level() {
  static const map::World world = map::test_world();
  return world;
}

PlayerState standing(glm::vec3 feet, float yaw = 0.0f, glm::vec3 velocity = glm::vec3(0.0f)) {
  PlayerState s = PlayerState::fresh(feet + glm::vec3(0, player::feet_below_center, 0), yaw);
  s.grounded = true;
  s.velocity = velocity;
  return s;
}

MoveInput forward(float yaw = 0.0f) {
  MoveInput in;
  in.keys.forward = true;
  in.yaw = yaw;
  return in;
}

// Times steps from `start`; `holds` checks that the step does what the
// benchmark's name says, so a changed level or rule cannot time the wrong
// situation unnoticed.
void step_from(benchmark::State& bench, const PlayerState& start, const MoveInput& input,
               bool (*holds)(const PlayerState& after)) {
  const map::World& world = level();
  const movement::MovementSettings movement;
  const movement::WaterSettings water;
  if (!holds(player::step(start, input, movement, water, world, dt))) {
    bench.SkipWithError("the start state is not in the situation named");
    return;
  }
  for (auto _ : bench) {
    benchmark::DoNotOptimize(player::step(start, input, movement, water, world, dt));
  }
}

void standing_still(benchmark::State& bench) {
  step_from(bench, standing({0, 0, 0}), {}, [](const PlayerState& s) { return s.grounded; });
}
BENCHMARK(standing_still)->Repetitions(9)->ReportAggregatesOnly();

void running_on_open_ground(benchmark::State& bench) {
  step_from(bench, standing({100, 0, 100}, 0, {0, 0, 7}), forward(),
            [](const PlayerState& s) { return s.grounded && s.velocity.z == 7.0f; });
}
BENCHMARK(running_on_open_ground)->Repetitions(9)->ReportAggregatesOnly();

void running_into_a_wall(benchmark::State& bench) {
  // Pressed against the corridor's west wall at 45 degrees: a hit and a slide.
  const float yaw = -half_pi / 2;
  step_from(bench, standing({-24.49f, 0, -15}, yaw, {0, 0, 4.95f}), forward(yaw),
            [](const PlayerState& s) {
              return s.grounded && std::abs(s.velocity.x) < 0.01f && s.velocity.z > 4.0f;
            });
}
BENCHMARK(running_into_a_wall)->Repetitions(9)->ReportAggregatesOnly();

void running_up_the_stairs(benchmark::State& bench) {
  // On the third step of stairs A, its riser just ahead.
  step_from(bench, standing({-8, 0.9f, 11.6f}, 0, {0, 0, 7}), forward(),
            [](const PlayerState& s) { return s.grounded && s.position.y > 0.9f + 1.125f; });
}
BENCHMARK(running_up_the_stairs)->Repetitions(9)->ReportAggregatesOnly();

void swimming(benchmark::State& bench) {
  PlayerState s = PlayerState::fresh({38, 3.5f, 30}, 0.5f);
  s.swimming = true;
  s.velocity = {2, 0, 3.5f};
  MoveInput in = forward(0.5f);
  in.pitch = 0.2f;
  step_from(bench, s, in, [](const PlayerState& s) { return s.swimming && !s.climb; });
}
BENCHMARK(swimming)->Repetitions(9)->ReportAggregatesOnly();

void climbing(benchmark::State& bench) {
  PlayerState s = PlayerState::fresh({46.69f, 4.725f, 30}, half_pi);
  s.swimming = true;
  s.climb = player::Climb{s.position, {47.54f, 6.525f, 30}, 0.2f, 0.475f};
  step_from(bench, s, forward(half_pi), [](const PlayerState& s) { return s.climb.has_value(); });
}
BENCHMARK(climbing)->Repetitions(9)->ReportAggregatesOnly();

void starting_a_climb(benchmark::State& bench) {
  // The swimming step that finds the ledge, checks head room and starts.
  PlayerState s = PlayerState::fresh({46.69f, 4.725f, 30}, half_pi);
  s.swimming = true;
  MoveInput in = forward(half_pi);
  in.jump = true;
  step_from(bench, s, in, [](const PlayerState& s) { return s.climb.has_value(); });
}
BENCHMARK(starting_a_climb)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace
