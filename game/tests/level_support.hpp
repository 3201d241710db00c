#pragma once
// Test support for the level and the movement step: the built-in level
// built once, small worlds of plain boxes with or without water, and players
// placed by their feet.

#include <optional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "game/map.hpp"
#include "game/player.hpp"
#include "game/player_state.hpp"

namespace level_test {

// The built-in level, built once for every test of the executable.
inline const map::World& level() {
  static const map::World world = map::test_world();
  return world;
}

// An unturned grey box.
inline map::Block box(glm::vec3 center, glm::vec3 half_extents) {
  return map::Block{glm::quat(1, 0, 0, 0), center, half_extents, glm::vec3(0.5f)};
}

// The flat ground with the given blocks and, when `surface` is given, water
// up to that height over the middle of the ground.
inline map::World world_of(std::vector<map::Block> blocks,
                           std::optional<float> surface = std::nullopt) {
  std::vector<map::Water> water;
  if (surface) water.push_back(map::Water{{-50, -1, -50}, {50, *surface, 50}});
  return map::World{map::build_physics(blocks), std::move(water)};
}

// A player standing with its feet at `feet`.
inline player::PlayerState standing(glm::vec3 feet, float yaw = 0.0f) {
  player::PlayerState s =
      player::PlayerState::fresh(feet + glm::vec3(0, player::feet_below_center, 0), yaw);
  s.grounded = true;
  return s;
}

// A swimmer with its feet at `feet`.
inline player::PlayerState swimmer(glm::vec3 feet, float yaw = 0.0f) {
  player::PlayerState s =
      player::PlayerState::fresh(feet + glm::vec3(0, player::feet_below_center, 0), yaw);
  s.swimming = true;
  return s;
}

}  // namespace level_test
