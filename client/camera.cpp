#include "client/camera.hpp"

#include <algorithm>
#include <cmath>

namespace client {

engine::Camera place_camera(float& yaw, float pitch, float& distance, glm::vec2& eye_height,
                            const CameraFrame& frame, const map::World& world) {
  const float dt = frame.dt;
  if (!frame.in_game) yaw += title_orbit_speed * dt;

  // Small steps while walking are eased by the first stage; jumps, falls and
  // teleports pass it unsmoothed and are eased only by the second.
  float& h1 = eye_height.x;
  float& h2 = eye_height.y;
  float y = frame.feet.y;
  if (frame.grounded && std::abs(y - h1) < 2.0f) y = h1 + (1.0f - std::exp(-30.0f * dt)) * (y - h1);
  h1 = y;
  h2 += (1.0f - std::exp(-18.0f * dt)) * (h1 - h2);

  const glm::vec3 target(frame.feet.x, h2 + camera_look_height, frame.feet.z);
  const glm::vec3 direction(-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch));

  float wanted = camera_max_distance;
  if (std::optional<map::RayHit> hit = world.cast_ray(target, direction, camera_max_distance)) {
    wanted = std::max(hit->distance - camera_clearance, camera_min_distance);
  }
  // A wall behind the player pulls the eye in within the same frame; it
  // recedes gently once the way is clear.
  if (wanted < distance) {
    distance = wanted;
  } else {
    distance += (1.0f - std::exp(-4.0f * dt)) * (wanted - distance);
  }

  const glm::vec3 eye = target + direction * distance;
  const std::optional<float> surface = world.water_surface(eye);
  return engine::Camera{.eye = eye,
                        .target = target,
                        .fov_y = camera_fov_y,
                        .underwater = surface.has_value() && *surface > eye.y};
}

}  // namespace client
