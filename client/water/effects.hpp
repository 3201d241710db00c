#pragma once
// The client's water effects: simulated ripples on the pool, the spray a
// swimmer throws up, and the trail its wake is drawn along.
//
// [SECTION] RippleSim: a damped wave equation over the water box
// [SECTION] Splashes: spray drops and mist puffs
// [SECTION] WakeTrail: the swimmer's recent path
//
// All three are plain CPU simulations: time comes in as arguments, nothing
// touches the GPU, and every list they hold has a fixed upper bound, whatever
// values the water look hands them.

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "game/map.hpp"

namespace water_fx {

// ---------------------------------------------------------------------------
// [SECTION] RippleSim
// ---------------------------------------------------------------------------

// A height field over one water box, one cell per 0.1 m, advanced by a damped
// wave equation and disturbed by Gaussian bumps and ringing point sources.
// `slopes` turns it into the signed-byte slope field the water shader reads.
class RippleSim {
 public:
  // A point that keeps pushing the surface up and down, dying away, after a
  // splash. `amplitude` is the splash's strength, `age` seconds since it.
  struct Source {
    float x = 0.0f;
    float z = 0.0f;
    float amplitude = 0.0f;
    float age = 0.0f;
  };

  static constexpr float cell = 0.1f;
  // Sources are born only from impacts, at most one a step, and live 1 s;
  // this bound only matters to callers that impact many times a step.
  static constexpr std::size_t max_sources = 256;

  explicit RippleSim(const map::Water& water);

  // Adds a Gaussian bump of `radius` metres (at least one cell) and height
  // `amount` centred on world point (x, z); the part outside the grid is cut
  // off. Non-finite arguments change nothing.
  void push(float x, float z, float radius, float amount);

  // A splash at (x, z) of `strength` (the entry speed, m/s, capped at 16):
  // a dent plus a source that rings at 3 Hz for a second.
  void impact(float x, float z, float strength);

  // Advances the sources and the field by dt seconds with wave speed `speed`
  // m/s and fade time `fade` s (below 0.05 s, or not a number, counts as
  // 0.05 s). The wave number is held at 0.45, inside the scheme's stable
  // range, so no speed can make the field blow up.
  void step(float dt, float speed, float fade);

  // Rewrites the slope bytes (x slope, z slope per cell, row by row, rows
  // along z) in place and returns them; 2 * nx * nz bytes.
  std::span<const std::int8_t> slopes();

  const std::vector<float>& heights() const { return heights_; }
  // The current heights, writable, for shaping a surface directly (tests,
  // tools); `previous` is left as it is.
  std::span<float> surface() { return heights_; }
  const std::vector<float>& previous() const { return previous_; }
  const std::vector<Source>& sources() const { return sources_; }
  glm::vec2 origin() const { return origin_; }
  glm::vec2 size() const { return size_; }
  std::uint32_t nx() const { return nx_; }
  std::uint32_t nz() const { return nz_; }
  // Whether world (x, z) lies on the grid's rectangle, edges included.
  bool covers(float x, float z) const;

 private:
  std::vector<float> heights_;
  std::vector<float> previous_;
  std::vector<std::int8_t> slope_bytes_;
  std::vector<Source> sources_;
  glm::vec2 origin_{0.0f};
  glm::vec2 size_{0.0f};
  std::uint32_t nx_ = 2;
  std::uint32_t nz_ = 2;
};

// ---------------------------------------------------------------------------
// [SECTION] Splashes
// ---------------------------------------------------------------------------

// One spray drop, or a mist puff that drifts, slows and grows instead of
// falling.
struct Drop {
  glm::vec3 pos{0.0f};
  glm::vec3 vel{0.0f};
  float size = 0.0f;
  float life = 0.0f;
  bool mist = false;
};

// How one drop is drawn: what the renderer's particle record takes.
struct DropLook {
  glm::vec3 pos{0.0f};
  glm::vec3 vel{0.0f};
  float size = 0.0f;
  float alpha = 0.0f;
};

class Splashes {
 public:
  // The renderer draws at most this many particles; more drops than that
  // would only cost time. A burst that finds the list full makes fewer.
  static constexpr std::size_t max_drops = 4096;
  // A single burst never makes more drops than this, however large the
  // splash amount (35 per unit of amount, so an amount up to about 7 is
  // honoured in full).
  static constexpr int max_burst_drops = 256;

  // Spray for a body entering the water at `speed` m/s at `pos` (on the
  // surface); `amount` scales it. Nothing for an amount of 0 or less, or
  // for any non-finite argument.
  void burst(glm::vec3 pos, float speed, float amount);

  // One drop thrown up by a swimming stroke at `pos` by a body moving with
  // `vel`.
  void kick(glm::vec3 pos, glm::vec3 vel);

  // Moves every drop by dt seconds and removes the finished ones; returns
  // where drops fell back into water, as (x, surface height, z), in drop
  // order.
  std::vector<glm::vec3> update(float dt, const map::World& world);

  // Appends one record per drop, in drop order, to `out`.
  void particles(std::vector<DropLook>& out) const;

  const std::vector<Drop>& drops() const { return drops_; }

 private:
  // Draws u in [0, 1) from the generator.
  float draw();
  void add(const Drop& drop);

  std::vector<Drop> drops_;
  std::uint32_t rng_ = 0;
};

// ---------------------------------------------------------------------------
// [SECTION] WakeTrail
// ---------------------------------------------------------------------------

// The swimmer's recent path, newest first: (x, z, client clock when laid,
// speed m/s). Point 0, the head, always follows the swimmer; the others were
// laid every 0.25 m along the way.
class WakeTrail {
 public:
  static constexpr std::size_t max_points = 32;
  // The renderer fades the wake over max(wake_fade, 0.1) s; the trail uses
  // the same floor so that a fade of 0 or less keeps a drawable trail
  // instead of dropping every point the moment it is laid.
  static constexpr float min_fade = 0.1f;

  void update(float x, float z, float speed, bool swimming, float now, float fade);
  void clear() { points_.clear(); }

  const std::vector<glm::vec4>& points() const { return points_; }

 private:
  std::vector<glm::vec4> points_;
};

}  // namespace water_fx
