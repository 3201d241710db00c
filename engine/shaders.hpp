#pragma once

// The scene's GLSL, compiled at start. Every program is a vertex and a
// fragment stage, each assembled from `prelude` (the `Globals` block and the
// shared functions), for water and blit also `scene_inputs`, and one entry.

namespace engine::shaders {

// Where things are bound: the `Globals` block at uniform buffer binding 0;
// the scene inputs on texture units 0 (scene_depth), 1 (scene_color), 3
// (ripple_map) and 5 (ripple_field).
inline constexpr unsigned globals_binding = 0;
inline constexpr int unit_scene_depth = 0;
inline constexpr int unit_scene_color = 1;
inline constexpr int unit_ripple_map = 3;
inline constexpr int unit_ripple_field = 5;

extern const char* const prelude;
extern const char* const scene_inputs;

extern const char* const vs_box;
extern const char* const fs_solid;
extern const char* const fs_outline;
extern const char* const fs_water;  // the water surface, in water_shader.cpp
extern const char* const vs_blit;
extern const char* const fs_blit;
extern const char* const vs_particle;
extern const char* const fs_particle;
extern const char* const vs_ring;
extern const char* const fs_ring;

}  // namespace engine::shaders
