#pragma once

// The CPU side of what the scene shaders read: the per-frame uniform record,
// the cube mesh and the GPU forms of the draw inputs. Pure data, testable
// without a GPU.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/renderer.hpp"
#include "engine/water_look.hpp"

namespace engine {

// The near plane of the projection, m.
inline constexpr float near_plane = 0.1f;

// An sRGB colour made linear: each channel's non-negative value to the power 2.2.
float linear(float c);
glm::vec3 linear(const glm::vec3& c);

// The uniform block `Globals` (std140: every member is a vec4, mat4 or vec4
// array, so the C++ layout and the GLSL one agree byte for byte).
struct Globals {
  glm::mat4 view_proj{1.0f};
  glm::vec4 eye{0.0f};      // w: 1 under water
  glm::vec4 sun{0.0f};      // toward the sun
  glm::vec4 absorb{0.0f};   // per metre; w: extra seen from under water
  glm::vec4 scatter{0.0f};  // linear deep-water colour; w: refraction strength
  glm::vec4 waves{0.0f};    // strength, size (m), speed, time (s)
  glm::vec4 foam{0.0f};     // width (m), strength, sun specular, near plane
  glm::vec4 detail{0.0f};   // fine ripples, gusts 0 to 1, simulated ripples, 0
  glm::vec4 field{0.0f};    // ripple field min x, min z, size x, size z (m)
  glm::vec4 wake{0.0f};     // trail points used, strength, length (m), fade (s)
  std::array<glm::vec4, max_trail> trail{};  // x, z, time, speed; newest first
};
static_assert(sizeof(Globals) == 720);
static_assert(offsetof(Globals, eye) == 64 && offsetof(Globals, sun) == 80 && offsetof(Globals, absorb) == 96 &&
              offsetof(Globals, scatter) == 112 && offsetof(Globals, waves) == 128 &&
              offsetof(Globals, foam) == 144 && offsetof(Globals, detail) == 160 &&
              offsetof(Globals, field) == 176 && offsetof(Globals, wake) == 192 &&
              offsetof(Globals, trail) == 208);

// `time` is the shader clock: the client clock reduced modulo an hour.
Globals fill_globals(const Camera& camera, const glm::mat4& view_proj, const WaterLook& look, float time,
                     const glm::vec4& field, std::span<const glm::vec4> trail);

// The shader clock of a client-clock reading: seconds modulo 3600.
float shader_time(double seconds);

// --- Cube mesh ------------------------------------------------------------------

struct Vertex {
  glm::vec3 pos;
  glm::vec3 normal;
};
static_assert(sizeof(Vertex) == 24);

struct CubeMesh {
  std::array<Vertex, 24> vertices;
  std::array<std::uint16_t, 36> indices;
};

// The cube spanning -1 to +1 on every axis, four vertices per face with the
// face's normal, all triangles counter-clockwise seen from outside.
CubeMesh cube_mesh();

// --- GPU records of the draw inputs -----------------------------------------------

static_assert(sizeof(Instance) == 80, "instances are uploaded unchanged");

struct GpuParticle {
  glm::vec4 pos_size;
  glm::vec4 vel_alpha;
};
struct GpuRing {
  glm::vec4 centre_radius;
  glm::vec4 color_alpha;  // linear colour
};
static_assert(sizeof(GpuParticle) == 32 && sizeof(GpuRing) == 32);

GpuParticle to_gpu(const Particle& p);
GpuRing to_gpu(const GroundRing& r);

// Which uploaded instances are what: solids [0, solids), water [solids,
// water_end), outlines [water_end, total).
struct InstanceRanges {
  std::uint32_t solids = 0;
  std::uint32_t water_end = 0;
  std::uint32_t total = 0;
};

// Solids, then water volumes, then outlines, at most max_instances in all:
// outlines are the first to be lost, then water.
InstanceRanges pack_instances(std::span<const Instance> solids, std::span<const Instance> water,
                              std::span<const Instance> outlines, std::vector<Instance>& out);

}  // namespace engine
