#pragma once
// A combat::World over a plain table of units, for tests and fuzz targets
// that drive the combat rules without a server.

#include <cstdint>
#include <map>
#include <optional>

#include <glm/vec3.hpp>

#include "game/combat.hpp"

namespace combat_fake {

// Units standing on a plane, each with a facing, a moved flag and a target.
class FakeWorld : public combat::World {
 public:
  struct Unit {
    glm::vec3 feet{0.0f};
    float yaw = 0.0f;
    bool moved = false;
    std::optional<uint64_t> target;
  };

  Unit& operator[](uint64_t id) { return units[id]; }
  void remove(uint64_t id) { units.erase(id); }

  float yaw(uint64_t id) const override {
    const auto it = units.find(id);
    return it == units.end() ? 0.0f : it->second.yaw;
  }
  std::optional<glm::vec3> feet(uint64_t id) const override {
    const auto it = units.find(id);
    return it == units.end() ? std::nullopt : std::optional(it->second.feet);
  }
  bool moved(uint64_t id) const override {
    const auto it = units.find(id);
    return it != units.end() && it->second.moved;
  }
  std::optional<uint64_t> target(uint64_t id) const override {
    const auto it = units.find(id);
    return it == units.end() ? std::nullopt : it->second.target;
  }

  std::map<uint64_t, Unit> units;
};

}  // namespace combat_fake
