/*
 * Projects a world point through the camera matrix to a pixel.
 */
#include "client/online/screen.hpp"

#include <cmath>

#include <glm/vec4.hpp>

namespace online {

std::optional<glm::vec2> to_screen(const glm::mat4& view_proj, glm::vec3 point, glm::vec2 screen) {
  const glm::vec4 clip = view_proj * glm::vec4(point, 1.0f);
  // The negated tests here and below also refuse NaN.
  if (!(clip.w > 0.05f)) return std::nullopt;
  const float nx = clip.x / clip.w;
  const float ny = clip.y / clip.w;
  if (!(std::abs(nx) <= 1.2f) || !(std::abs(ny) <= 1.2f)) return std::nullopt;
  // Clip y points up, pixel y down: ny = 1 gives 0.
  return glm::vec2((nx + 1.0f) * 0.5f * screen.x, (1.0f - ny) * 0.5f * screen.y);
}

}  // namespace online
