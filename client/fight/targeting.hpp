#pragma once
// Choosing and measuring the local player's target: Tab stepping through the
// hostile players near and in sight, picking the player under a screen point,
// what the camera can see, and the `TargetInfo` the ability bar judges with.
//
// Positions are metres, y up; a feet point is the capsule centre lowered by
// 1.125 m. Screen points are physical pixels, origin top-left, y down.

#include <cstdint>
#include <optional>
#include <span>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "game/combat.hpp"
#include "game/map.hpp"

namespace targeting {

// Tab reaches no farther than this.
inline constexpr float tab_range = 30.0f;
// Tab looks at the point this high above a player's feet.
inline constexpr float tab_sight_height = 1.2f;

// One player Tab may step to.
struct Candidate {
  uint64_t id = 0;
  float distance = 0.0f;  // from the local feet to theirs, metres
  bool hostile = false;
  bool visible = false;
};

// One drawn player a ray may hit.
struct PickCandidate {
  uint64_t id = 0;
  glm::vec3 feet{0.0f};
};

// A nameplate drawn last frame: x, y, width, height in pixels.
struct PlateRect {
  uint64_t id = 0;
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

// The target after a Tab press (`back` with Shift): the next hostile, visible
// candidate within 30 m by distance, wrapping; the nearest when the current
// target is not among them; the current target when none qualifies.
std::optional<uint64_t> tab(std::span<const Candidate> candidates,
                            std::optional<uint64_t> current, bool back);

// The nearest player whose capsule (radius 0.45 m around 0.2 m to 1.75 m
// above the feet) the ray from `origin` along `direction` hits; the direction
// need not be unit length.
std::optional<uint64_t> pick(glm::vec3 origin, glm::vec3 direction,
                             std::span<const PickCandidate> candidates);

// The first nameplate holding the point, edges included.
std::optional<uint64_t> plate_at(std::span<const PlateRect> plates, float x, float y);

// The unit ray from the eye through a screen point, by the view-projection of
// the last frame; none when that matrix cannot give one.
std::optional<glm::vec3> screen_ray(const glm::mat4& view_proj, glm::vec3 eye, float x, float y,
                                    float width, float height);

// Where `point` is on screen, or none when it is under 0.5 m from the eye,
// behind a collider of the level, behind the camera or well outside the view.
std::optional<glm::vec2> visible(const map::World& world, glm::vec3 eye, const glm::mat4& view_proj,
                                 glm::vec3 point, float width, float height);

// The screen point of `point` by the projection alone (no sight test).
std::optional<glm::vec2> project(const glm::mat4& view_proj, glm::vec3 point, float width,
                                 float height);

// What the local player (feet `own`, facing `yaw`) knows of a target standing
// at `theirs`, with the catalog's whole front arc in degrees. None when a
// position is not finite.
std::optional<combat::TargetInfo> measure(glm::vec3 own, float yaw, glm::vec3 theirs, bool ally,
                                          bool alive, float front_arc);

}  // namespace targeting
