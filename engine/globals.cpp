/*
 * Prepares what the renderer hands to the GPU: per-frame constants, a cube mesh, packed instances,
 * particle and ring records, the camera matrix and the present mode. The functions share no state
 * and call no graphics API; each result depends on the arguments alone. A caller passes the matrix
 * from view_proj and a time, which shader_time can wrap, into fill_globals. Look settings are
 * partly clamped on the way, and colours go through linear.
 */
#include "engine/globals.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace engine {

float linear(float c) { return std::pow(std::max(c, 0.0f), 2.2f); }

glm::vec3 linear(const glm::vec3& c) { return {linear(c.x), linear(c.y), linear(c.z)}; }

// The wrap happens in double, before narrowing, so a long run doesn't lose the fine steps of a
// float: 3725.5 gives 125.5. The result jumps back to 0 every 3600 seconds.
float shader_time(double seconds) { return static_cast<float>(std::fmod(seconds, 3600.0)); }

Globals fill_globals(const Camera& camera, const glm::mat4& view_proj, const WaterLook& look, float time,
                     const glm::vec4& field, std::span<const glm::vec4> trail) {
  Globals g;
  g.view_proj = view_proj;
  g.eye = glm::vec4(camera.eye, camera.underwater ? 1.0f : 0.0f);
  g.sun = glm::vec4(glm::normalize(glm::vec3(0.4f, 0.8f, 0.3f)), 0.0f);
  g.absorb = glm::vec4(glm::max(look.absorption, glm::vec3(0.0f)), std::max(look.underwater_fog, 0.0f));
  g.scatter = glm::vec4(linear(look.scatter_color), look.refraction_strength);
  g.waves = glm::vec4(look.wave_strength, std::max(look.wave_size, 0.05f), look.wave_speed, time);
  g.foam = glm::vec4(std::max(look.foam_width, 0.001f), look.foam_strength, look.sun_specular, near_plane);
  g.detail = glm::vec4(look.detail_strength, std::clamp(look.gust_strength, 0.0f, 1.0f), look.ripple_strength, 0.0f);
  g.field = field;
  // A longer trail keeps its first max_trail points; wake.x carries the number copied.
  const std::size_t used = std::min(trail.size(), max_trail);
  g.wake = glm::vec4(static_cast<float>(used), look.wake_strength, std::max(look.wake_length, 0.5f),
                     std::max(look.wake_fade, 0.1f));
  std::copy_n(trail.begin(), used, g.trail.begin());
  return g;
}

CubeMesh cube_mesh() {
  struct Face {
    glm::vec3 n, u, v;
  };
  static constexpr std::array<Face, 6> faces{{
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  }};
  CubeMesh mesh{};
  std::size_t vi = 0, ii = 0;
  for (const Face& f : faces) {
    const auto k = static_cast<std::uint16_t>(vi);
    for (const glm::vec3& corner : {f.n - f.u - f.v, f.n + f.u - f.v, f.n + f.u + f.v, f.n - f.u + f.v}) {
      mesh.vertices[vi++] = Vertex{corner, f.n};
    }
    // Corners run counter-clockwise seen from outside when u × v points along n; otherwise the
    // second order reverses both triangles to keep that winding.
    const bool outward = glm::dot(glm::cross(f.u, f.v), f.n) > 0.0f;
    const std::array<int, 6> order = outward ? std::array{0, 1, 2, 0, 2, 3} : std::array{0, 2, 1, 0, 3, 2};
    for (int o : order) mesh.indices[ii++] = static_cast<std::uint16_t>(k + o);
  }
  return mesh;
}

GpuParticle to_gpu(const Particle& p) {
  return {glm::vec4(p.pos, p.size), glm::vec4(p.vel, std::clamp(p.alpha, 0.0f, 1.0f))};
}

GpuRing to_gpu(const GroundRing& r) {
  return {glm::vec4(r.centre, r.radius), glm::vec4(linear(r.color), std::clamp(r.alpha, 0.0f, 1.0f))};
}

// Packs the lists back to back, earlier ones taking the room first. With a max_instances of 10,
// lists of 6, 5 and 3 would give solids 6, water_end 10 and total 10: one water instance and all
// outlines are dropped.
InstanceRanges pack_instances(std::span<const Instance> solids, std::span<const Instance> water,
                              std::span<const Instance> outlines, std::vector<Instance>& out) {
  out.clear();
  for (std::span<const Instance> list : {solids, water, outlines}) {
    const std::size_t take = std::min(list.size(), max_instances - out.size());
    out.insert(out.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(take));
  }
  InstanceRanges r;
  r.solids = static_cast<std::uint32_t>(std::min(solids.size(), max_instances));
  r.water_end = static_cast<std::uint32_t>(std::min(solids.size() + water.size(), max_instances));
  r.total = static_cast<std::uint32_t>(out.size());
  return r;
}

}  // namespace engine

namespace engine {

// The view direction must be neither zero nor vertical, or a normalize here divides by zero.
glm::mat4 view_proj(const Camera& camera, std::uint32_t width, std::uint32_t height) {
  const glm::vec3 f = glm::normalize(camera.target - camera.eye);
  const glm::vec3 s = glm::normalize(glm::cross(f, glm::vec3(0.0f, 1.0f, 0.0f)));
  const glm::vec3 u = glm::cross(s, f);
  glm::mat4 view(1.0f);  // columns
  view[0] = {s.x, u.x, -f.x, 0.0f};
  view[1] = {s.y, u.y, -f.y, 0.0f};
  view[2] = {s.z, u.z, -f.z, 0.0f};
  view[3] = {-glm::dot(s, camera.eye), -glm::dot(u, camera.eye), glm::dot(f, camera.eye), 1.0f};

  const float fy = 1.0f / std::tan(camera.fov_y / 2.0f);
  const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1u));
  glm::mat4 proj(0.0f);
  proj[0] = {fy / aspect, 0.0f, 0.0f, 0.0f};
  proj[1] = {0.0f, fy, 0.0f, 0.0f};
  // Clip w becomes the distance ahead of the eye and clip z stays near_plane, so depth is
  // near_plane / distance: 1 at the near plane, 0.5 at twice that, towards 0 far away. Depth tests
  // must treat greater as nearer.
  proj[2] = {0.0f, 0.0f, 0.0f, -1.0f};
  proj[3] = {0.0f, 0.0f, near_plane, 0.0f};
  return proj * view;
}

// With vsync the list isn't consulted. Without it the first supported mode in the order below
// wins, and an empty list still gives Fifo.
PresentMode choose_present_mode(bool vsync, std::span<const PresentMode> supported) {
  if (vsync) return PresentMode::Fifo;
  for (PresentMode m : {PresentMode::Mailbox, PresentMode::Immediate, PresentMode::Fifo}) {
    if (std::find(supported.begin(), supported.end(), m) != supported.end()) return m;
  }
  return PresentMode::Fifo;
}

}  // namespace engine
