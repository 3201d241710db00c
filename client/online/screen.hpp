#pragma once
// The screen point of a world point under the last frame's camera: what the
// HUD anchors in the world (plates, floating numbers, ping flags) is placed by it.

#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace online {

// The pixel point (from the top-left corner) of a world point on a W x H
// screen under `view_proj`, or none when it lies behind the eye or more than
// a fifth of the screen beyond its edges.
std::optional<glm::vec2> to_screen(const glm::mat4& view_proj, glm::vec3 point, glm::vec2 screen);

}  // namespace online
