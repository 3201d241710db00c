// One frame's targeting and presses among 100 other players (a Tab press with
// its sight tests through the level, the player under the mouse, a press of
// every slot), and the ability bar's own step. Aim: well under 50 us a frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include "client/fight/abilities.hpp"
#include "client/fight.hpp"
#include "game/map.hpp"

namespace {

const map::World& world() {
  static const map::World w = map::test_world();
  return w;
}

// 100 players on rings around the origin, half of them enemies.
std::vector<client::Other> crowd() {
  std::vector<client::Other> out;
  for (uint64_t i = 0; i < 100; ++i) {
    client::Other o;
    o.id = i + 10;
    const float a = static_cast<float>(i) * 0.37f;
    const float r = 3.0f + static_cast<float>(i % 10) * 3.0f;
    o.feet = {r * std::sin(a), 0.0f, r * std::cos(a)};
    o.team = i % 2 ? net::Team::Orange : net::Team::Blue;
    o.hp = 100;
    out.push_back(o);
  }
  return out;
}

void FrameTargetingAndPresses(benchmark::State& state) {
  const std::vector<client::Other> others = crowd();
  client::Scene scene;
  scene.others = others;
  scene.state.position = {0.0f, 1.125f, 0.0f};
  scene.eye = {0.0f, 3.0f, -5.0f};
  client::FrameInput in;
  in.world = &world();
  in.width = 1600.0f;
  in.height = 900.0f;
  in.view_proj = glm::perspective(1.0f, 16.0f / 9.0f, 0.1f, 500.0f) *
                 glm::lookAt(scene.eye, glm::vec3(0.0f, 1.0f, 5.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  in.cursor = {800.0f, 450.0f};
  in.in_game = true;
  client::Fight fight;
  float now = 10.0f;
  for (auto _ : state) {
    now += 1.0f / 60.0f;
    scene.now = now;
    fight.tab = false;
    fight.presses = {0, 1, 2, 3};
    fight.update_target(scene, in);
    fight.update_abilities(scene, in);
    fight.sounds.clear();
    benchmark::DoNotOptimize(fight.target);
  }
}
BENCHMARK(FrameTargetingAndPresses)->Unit(benchmark::kMicrosecond);

void BarStep(benchmark::State& state) {
  abilities::Bar bar;
  bar.unit.hp = 50.0f;
  const combat::TargetInfo target{false, true, 2.0f, true};
  float now = 10.0f;
  for (auto _ : state) {
    now += 1.0f / 60.0f;
    benchmark::DoNotOptimize(bar.update(now, target, std::nullopt, false));
    for (std::size_t slot = 0; slot < bar.slot_count(); ++slot) {
      benchmark::DoNotOptimize(bar.state(slot, now, target, std::nullopt));
    }
  }
}
BENCHMARK(BarStep);

}  // namespace
