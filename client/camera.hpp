#pragma once
// The third-person camera: it looks at a point 1.5 m above the player's
// smoothed feet from behind, at an orbit yaw and pitch, is pulled in when the
// level is in the way, and knows when its eye is under water.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/renderer.hpp"
#include "game/map.hpp"

namespace client {

inline constexpr float camera_fov_y = 1.2217305f;  // 70 degrees
inline constexpr float camera_look_height = 1.5f;  // m above the smoothed feet
inline constexpr float camera_max_distance = 5.0f;
inline constexpr float camera_clearance = 0.25f;
inline constexpr float camera_min_distance = 0.4f;
inline constexpr float title_orbit_speed = 0.06f;  // rad/s while not in a game

// What one frame's placement needs besides the camera's own state.
struct CameraFrame {
  float dt = 0;          // s since the previous frame
  glm::vec3 feet{0.0f};  // the drawn (interpolated) feet point
  bool grounded = false; // the local player's state stands on the ground
  bool in_game = false;  // offline, or the session is welcomed
};

// Places the camera for one frame. Updates the orbit yaw (the title orbit
// while not in a game), the distance (zooming in at once, out at 4 per
// second) and the two smoothed feet heights; the pitch is only read.
engine::Camera place_camera(float& yaw, float pitch, float& distance, glm::vec2& eye_height,
                            const CameraFrame& frame, const map::World& world);

}  // namespace client
