#pragma once
// The built-in test level, its water, and the physics world built from it.
//
// [SECTION] Level records: Block, Water
// [SECTION] Query results: RayHit, BallHit, Capsule, SweepHit, Contact
// [SECTION] Physics world and World (water surface, collision queries)
// [SECTION] Builders: test_map, test_water, build_physics, test_world
//
// Units are metres, y is up. The physics world holds only fixed colliders
// (a bounded flat ground and one box per block, all with friction 0) and is
// never changed after it is built, so every query below only reads it.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace map {

// ---------------------------------------------------------------------------
// [SECTION] Level records
// ---------------------------------------------------------------------------

// One box of the level.
struct Block {
  // Orientation as a quaternion (x, y, z, w); identity for an unturned block.
  // Beware: glm::quat's constructor takes w first, glm::quat(w, x, y, z).
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 center{0.0f};
  // Half the box's size along its own axes, before the rotation.
  glm::vec3 half_extents{0.0f};
  // sRGB, each channel from 0 to 1.
  glm::vec3 color{0.0f};
};

// One water volume: an axis-aligned box whose top (max.y) is the surface.
struct Water {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};

// ---------------------------------------------------------------------------
// [SECTION] Query results
// ---------------------------------------------------------------------------

// First hit of a ray. `normal` is the unit surface normal at the hit, facing
// the ray's origin; it is absent when the ray starts inside a box (distance 0).
struct RayHit {
  float distance = 0.0f;
  std::optional<glm::vec3> normal;
};

// First hit of a ball cast: how far the centre travelled before touching, and
// the unit normal of the surface touched, pointing out of it, in world axes.
struct BallHit {
  float distance = 0.0f;
  glm::vec3 normal{0.0f};
};

// An upright capsule: a vertical segment from -half_height to +half_height
// around its centre, swept by a ball of `radius`.
struct Capsule {
  float radius = 0.0f;
  float half_height = 0.0f;
};

// First hit of a capsule sweep: `fraction` of the way from `from` to `to`
// (0 to 1), the unit normal of the surface hit pointing toward the capsule,
// and the contact point in world axes.
struct SweepHit {
  float fraction = 0.0f;
  glm::vec3 normal{0.0f};
  glm::vec3 point{0.0f};
};

// One overlap of a capsule standing at a place: `depth` metres (> 0); `normal` points out of the collider, toward the
// capsule, so moving the capsule by depth * normal separates that pair.
// `point` is the collider's surface point of the contact.
struct Contact {
  float depth = 0.0f;
  glm::vec3 normal{0.0f};
  glm::vec3 point{0.0f};
};

// ---------------------------------------------------------------------------
// [SECTION] Physics world and World
// ---------------------------------------------------------------------------

// The collision world of the level. Opaque: it is queried through World.
class Physics {
 public:
  struct Impl;  // the Bullet objects, defined in map.cpp

  Physics(Physics&&) noexcept;
  Physics& operator=(Physics&&) noexcept;
  ~Physics();

 private:
  explicit Physics(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend struct World;
  friend Physics build_physics(std::span<const Block> blocks);
};

// The shared world: the physics world and the water volumes; keeps no blocks.
//
// Every query sees every collider: the blocks, and the ground as the exact
// plane y = 0 over x and z within [-200, 200] (a point beyond that square has
// no ground under it), met from the side the query starts on. A query with a
// non-finite input, a zero direction, or a length, distance or radius of 0 or
// less hits nothing. Directions need not be unit length: they are
// normalised, and distances are in metres along them. Answers are exact to
// about 1e-6 m on faces, edges and corners. The queries only read the world,
// but Bullet's collision dispatch keeps scratch state, so call them from one
// thread at a time.
struct World {
  Physics physics;
  std::vector<Water> water;

  // The height of the water surface that applies at `point`, or none: the
  // greatest top among the water boxes holding point's x and z (edges
  // included) whose bottom is at most 2 m above point.y. A NaN coordinate
  // lies in no box.
  std::optional<float> water_surface(glm::vec3 point) const;

  // Exact, solid ray cast: the first hit within `max_distance` along the
  // ray. Boxes are hit exactly (no collision margin) and are solid: a ray
  // that starts in a box (its surface included) hits it at distance 0, with
  // the face's normal only when it starts on a face heading into the box,
  // without a normal otherwise. The ground's normal faces the origin.
  std::optional<RayHit> cast_ray(glm::vec3 origin, glm::vec3 direction, float max_distance) const;

  // Whether cast_ray would hit anything; may stop at the first hit found.
  bool ray_hits(glm::vec3 origin, glm::vec3 direction, float max_distance) const;

  // Casts a ball of `radius` centred on `center` along `direction`, at most
  // `max_distance`, and gives the first touch. A ball that starts touching
  // or overlapping a collider while moving toward it hits it at distance 0;
  // one that starts overlapping while moving away from it (or along it)
  // passes it and may hit something further on.
  std::optional<BallHit> cast_ball(glm::vec3 center, float radius, glm::vec3 direction,
                                   float max_distance) const;

  // Sweeps an upright capsule from centre `from` to centre `to` and gives
  // the first hit, by the same rules as cast_ball: a start touching or
  // overlapping a collider while moving toward it is a hit at fraction 0.
  std::optional<SweepHit> sweep_capsule(Capsule capsule, glm::vec3 from, glm::vec3 to) const;

  // What an upright capsule centred on `center` overlaps: for each collider
  // it overlaps, the deepest contact (depth > 0), for pushing the capsule
  // out. Touching without overlap is no contact.
  std::vector<Contact> capsule_contacts(Capsule capsule, glm::vec3 center) const;
};

// ---------------------------------------------------------------------------
// [SECTION] Builders
// ---------------------------------------------------------------------------

// The 59 blocks of the test level, in their fixed order.
std::vector<Block> test_map();

// The test level's water: one box inside the pool walls.
std::vector<Water> test_water();

// A physics world of the bounded flat ground plus one fixed box per block,
// in block order. A block whose rotation has a vector part shorter than 1e-8
// is not turned.
Physics build_physics(std::span<const Block> blocks);

// build_physics(test_map()) with test_water(); the block list is dropped.
World test_world();

}  // namespace map
