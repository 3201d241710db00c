// One frame's CPU work without the GPU, with the level and 20 other players:
// the fixed steps of the update, the camera, the scene lists and the
// uniform record. Aim: well under 0.5 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "client/camera.hpp"
#include "client/game.hpp"
#include "engine/globals.hpp"
#include "game/player.hpp"

namespace {

// Runs a 144 Hz client frame over and over against one prebuilt Level. Level makes the collision
// world and the unchanging instances before timing starts, so an iteration copies finished solids
// instead of making them again. Player state, accumulator and clock carry over between iterations,
// so the frames form one continuous walk and differ in cost: some owe a fixed step, others none.
struct Level {
  std::vector<map::Block> blocks = map::test_map();
  // Must stay below blocks: members are initialised in declaration order, and this initialiser
  // reads blocks.
  map::World world{map::build_physics(blocks), map::test_water()};
  std::vector<engine::Instance> solids;
  std::vector<engine::Instance> water;
  Level() {
    solids.push_back(client::ground_slab_instance());
    for (const map::Block& b : blocks) solids.push_back(client::block_instance(b, 0.5f));
    for (const map::Water& w : world.water) water.push_back(client::water_instance(w));
  }
};

void BM_FrameWithoutGpu(benchmark::State& bench) {
  const Level level;
  const movement::MovementSettings movement;
  const movement::WaterSettings water;
  const engine::WaterLook look;
  player::PlayerState state = player::PlayerState::fresh({0, 1.175f, 0});
  player::PlayerState prev = state;
  std::vector<client::Other> others(20);
  for (size_t i = 0; i < others.size(); ++i) {
    others[i].id = i + 1;
    others[i].feet = {std::sin(static_cast<float>(i)) * 12.0f, 0.0f, std::cos(static_cast<float>(i)) * 12.0f};
    others[i].hp = 100;
  }
  std::vector<engine::Instance> solids, outlines;
  solids.reserve(engine::max_instances);
  float yaw = 0, distance = 5, accumulator = 0;
  glm::vec2 eye_height{0.0f};
  const float dt = 1.0f / 144.0f;
  player::MoveInput input;
  input.keys.forward = true;
  double now = 0.0;
  for (auto _ : bench) {
    // Update: the fixed steps this frame owes.
    accumulator += dt;
    // Each frame adds 1/144 s, so the first two take no step. The third reaches 3/144 = 0.0208,
    // takes one step and keeps about 0.0042.
    while (accumulator >= 1.0f / 60.0f) {
      prev = state;
      input.yaw += 0.01f;
      state = player::step(state, input, movement, water, level.world, 1.0f / 60.0f);
      accumulator -= 1.0f / 60.0f;
    }
    now += dt;
    // The share of a step still unspent: 0.0042 left over gives 0.25, so the feet stand a quarter
    // of the way from prev to state.
    const float alpha = accumulator * 60.0f;
    const glm::vec3 feet = prev.position * (1 - alpha) + state.position * alpha - glm::vec3(0, 1.125f, 0);
    // Camera and its matrix.
    const engine::Camera camera = client::place_camera(
        yaw, 0.35f, distance, eye_height, {.dt = dt, .feet = feet, .grounded = state.grounded, .in_game = true},
        level.world);
    const glm::mat4 view_proj = engine::view_proj(camera, 1600, 900);
    // Scene lists.
    solids.assign(level.solids.begin(), level.solids.end());
    outlines.clear();
    client::append_player_model(solids, feet, input.yaw, client::local_body_colour, 0.0f);
    for (const client::Other& o : others) {
      client::append_player_model(solids, o.feet, o.yaw, client::player_tint(o.id), client::tip_angle(std::nullopt, now));
    }
    client::append_target_marker(outlines, others[3].feet, others[3].yaw, true);
    // The uniform record.
    const engine::Globals globals =
        engine::fill_globals(camera, view_proj, look, engine::shader_time(now), glm::vec4(0.0f), {});
    benchmark::DoNotOptimize(globals);
    benchmark::DoNotOptimize(solids.data());
    benchmark::DoNotOptimize(outlines.data());
  }
}
BENCHMARK(BM_FrameWithoutGpu);

}  // namespace
