#pragma once

#include <glm/vec3.hpp>

namespace engine {

// How the water looks and how strongly the client's water effects react. The
// defaults are the look the client uses before its configuration was read.
// Plain values only: nothing here is range-checked, each user clamps what it
// needs (the renderer when it fills its uniforms, the ripple simulation, the
// wake trail).
struct WaterLook {
  glm::vec3 absorption{0.45f, 0.12f, 0.08f};    // per metre of water, red, green, blue
  glm::vec3 scatter_color{0.04f, 0.22f, 0.30f}; // deep-water colour, sRGB 0 to 1
  float refraction_strength = 1.0f;
  float wave_strength = 0.5f;
  float wave_size = 1.0f;
  float wave_speed = 0.6f;
  float detail_strength = 1.0f;
  float gust_strength = 0.6f;
  float foam_width = 0.08f;  // m
  float foam_strength = 0.6f;
  float sun_specular = 1.0f;
  float underwater_fog = 0.04f;  // extra absorption per metre seen from below the surface
  float ripple_strength = 1.0f;
  float ripple_speed = 1.2f;  // m/s
  float ripple_fade = 2.5f;   // s
  float splash_amount = 0.3f;
  float wake_strength = 1.0f;
  float wake_length = 6.0f;  // m
  float wake_fade = 2.0f;    // s

  friend bool operator==(const WaterLook&, const WaterLook&) = default;
};

}  // namespace engine
