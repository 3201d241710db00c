// [SECTION] Test level data
// [SECTION] Water surface
// [SECTION] Physics world: building
// [SECTION] Query helpers: input checks, clipping to the level's bounds
// [SECTION] Exact ray casts
// [SECTION] Shape casts and contacts

#include "game/map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include "game/trig.hpp"

namespace map {

// ---------------------------------------------------------------------------
// [SECTION] Test level data
// ---------------------------------------------------------------------------

namespace {

constexpr glm::vec3 grey{0.62f, 0.6f, 0.56f};
constexpr glm::vec3 red{0.72f, 0.3f, 0.26f};
constexpr glm::vec3 brown{0.58f, 0.42f, 0.28f};
constexpr glm::vec3 blue{0.28f, 0.4f, 0.7f};
constexpr glm::vec3 pale{0.8f, 0.82f, 0.78f};

const glm::quat unturned{1.0f, 0.0f, 0.0f, 0.0f};

// Right-handed turns given by their half-angle h, as (x, y, z, w).
glm::quat about_x(float h) { return glm::quat(trig::cos(h), trig::sin(h), 0.0f, 0.0f); }
glm::quat about_y(float h) { return glm::quat(trig::cos(h), 0.0f, trig::sin(h), 0.0f); }

Block block(glm::vec3 center, glm::vec3 half_extents, glm::vec3 color,
            glm::quat rotation = unturned) {
  return Block{rotation, center, half_extents, color};
}

}  // namespace

std::vector<Block> test_map() {
  return {
      // stairs A: eight steps 0.3 m apart, rising toward +z
      block({-8, 0.15f, 10}, {1.5f, 0.15f, 0.25f}, grey),
      block({-8, 0.3f, 10.5f}, {1.5f, 0.3f, 0.25f}, grey),
      block({-8, 0.45000002f, 11}, {1.5f, 0.45000002f, 0.25f}, grey),
      block({-8, 0.6f, 11.5f}, {1.5f, 0.6f, 0.25f}, grey),
      block({-8, 0.75f, 12}, {1.5f, 0.75f, 0.25f}, grey),
      block({-8, 0.90000004f, 12.5f}, {1.5f, 0.90000004f, 0.25f}, grey),
      block({-8, 1.0500001f, 13}, {1.5f, 1.0500001f, 0.25f}, grey),
      block({-8, 1.2f, 13.5f}, {1.5f, 1.2f, 0.25f}, grey),
      // stairs B: four steps 0.6 m apart
      block({-14, 0.3f, 10}, {1.5f, 0.3f, 0.4f}, red),
      block({-14, 0.6f, 10.8f}, {1.5f, 0.6f, 0.4f}, red),
      block({-14, 0.90000004f, 11.6f}, {1.5f, 0.90000004f, 0.4f}, red),
      block({-14, 1.2f, 12.4f}, {1.5f, 1.2f, 0.4f}, red),
      // ramps of 20, 40 and 55 degrees
      block({6, 1.1680804f, 15.75877f}, {1.5f, 0.2f, 4}, brown, about_x(-0.17453292f)),
      block({11, 2.3711503f, 15.0641775f}, {1.5f, 0.2f, 4}, brown, about_x(-0.34906584f)),
      block({16, 3.0766082f, 14.294306f}, {1.5f, 0.2f, 4}, red, about_x(-0.47996554f)),
      // steps
      block({-10, 0.25f, -10}, {1.5f, 0.25f, 1.5f}, blue),
      block({-6, 0.5f, -10}, {1.5f, 0.5f, 1.5f}, blue),
      block({-2, 0.7f, -10}, {1.5f, 0.7f, 1.5f}, blue),
      block({2, 1, -10}, {1.5f, 1, 1.5f}, red),
      // pillars: x outer, z inner
      block({14, 2, -8}, {0.4f, 2, 0.4f}, grey),
      block({14, 2, -11}, {0.4f, 2, 0.4f}, grey),
      block({14, 2, -14}, {0.4f, 2, 0.4f}, grey),
      block({14, 2, -17}, {0.4f, 2, 0.4f}, grey),
      block({17, 2, -8}, {0.4f, 2, 0.4f}, grey),
      block({17, 2, -11}, {0.4f, 2, 0.4f}, grey),
      block({17, 2, -14}, {0.4f, 2, 0.4f}, grey),
      block({17, 2, -17}, {0.4f, 2, 0.4f}, grey),
      block({20, 2, -8}, {0.4f, 2, 0.4f}, grey),
      block({20, 2, -11}, {0.4f, 2, 0.4f}, grey),
      block({20, 2, -14}, {0.4f, 2, 0.4f}, grey),
      block({20, 2, -17}, {0.4f, 2, 0.4f}, grey),
      block({23, 2, -8}, {0.4f, 2, 0.4f}, grey),
      block({23, 2, -11}, {0.4f, 2, 0.4f}, grey),
      block({23, 2, -14}, {0.4f, 2, 0.4f}, grey),
      block({23, 2, -17}, {0.4f, 2, 0.4f}, grey),
      // corridor
      block({-25, 1.5f, -10}, {0.2f, 1.5f, 10}, grey),
      block({-23, 1.5f, -10}, {0.2f, 1.5f, 10}, grey),
      // corner walls
      block({0, 1.5f, -24}, {8, 1.5f, 0.3f}, grey),
      block({-7.7f, 1.5f, -17.85f}, {0.3f, 1.5f, 5.85f}, grey),
      // turned cube
      block({10, 1.5f, -24}, {1.5f, 1.5f, 1.5f}, grey, about_y(0.3926991f)),
      // posts
      block({3, 0.5f, -40}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -50}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -60}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -70}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -80}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -90}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -100}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -110}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -120}, {0.15f, 0.5f, 0.15f}, red),
      block({3, 0.5f, -130}, {0.15f, 0.5f, 0.15f}, red),
      // pool walls and shelf
      block({38, 2.7f, 10.5f}, {10, 2.7f, 0.5f}, pale),
      block({38, 2.7f, 39.5f}, {10, 2.7f, 0.5f}, pale),
      block({28.5f, 2.7f, 25}, {0.5f, 2.7f, 14}, pale),
      block({47.5f, 2.7f, 25}, {0.5f, 2.7f, 14}, pale),
      block({38, 2.2f, 16}, {9, 2.2f, 5}, pale),
      // pool ramp, wall ramp, tower, tower ramp
      block({38, 2.038719f, 24}, {9, 0.2f, 3.720215f}, pale, about_x(0.31637442f)),
      block({38, 2.5342302f, 6}, {2, 0.2f, 4.8259716f}, brown, about_x(-0.29687485f)),
      block({38, 5.2f, 40.975f}, {2, 5.2f, 2.0249996f}, red),
      block({38, 5.039451f, 50}, {2, 0.2f, 8.720092f}, brown, about_x(0.319457f)),
  };
}

std::vector<Water> test_water() { return {Water{{29, 0, 11}, {47, 5, 39}}}; }

// ---------------------------------------------------------------------------
// [SECTION] Water surface
// ---------------------------------------------------------------------------

std::optional<float> World::water_surface(glm::vec3 p) const {
  std::optional<float> top;
  for (const Water& w : water) {
    // Written so that a NaN coordinate fails every comparison.
    const bool holds = w.min.x <= p.x && p.x <= w.max.x && w.min.z <= p.z && p.z <= w.max.z &&
                       p.y >= w.min.y - 2.0f;
    if (holds && (!top || w.max.y > *top)) top = w.max.y;
  }
  return top;
}

// ---------------------------------------------------------------------------
// [SECTION] Physics world: building
// ---------------------------------------------------------------------------

namespace {

// The ground: a flat height field centred on the origin.
constexpr int ground_samples = 81;
constexpr float ground_half_size = 200.0f;
constexpr float ground_cell = 2.0f * ground_half_size / (ground_samples - 1);

constexpr int ground_index = -1;  // user index of the ground object

// A block as the exact ray test sees it, in double precision: the centre,
// the box's own axes in world coordinates and the half extents along them.
struct ExactBox {
  std::array<double, 3> center;
  std::array<std::array<double, 3>, 3> axes;
  std::array<double, 3> half;
};

btVector3 bt(glm::vec3 v) { return btVector3(v.x, v.y, v.z); }
glm::vec3 vec(const btVector3& v) { return glm::vec3(v.x(), v.y(), v.z()); }

btQuaternion block_turn(const glm::quat& q) {
  const glm::vec3 axis(q.x, q.y, q.z);
  const float len = glm::length(axis);
  if (!(len >= 1e-8f)) return btQuaternion::getIdentity();
  // The quaternion's own rotation, whatever its length, handed over as it
  // is: a detour through an axis and an angle would go through the C
  // library's trigonometry twice.
  const float n = glm::length(glm::vec4(q.x, q.y, q.z, q.w));
  return btQuaternion(q.x / n, q.y / n, q.z / n, q.w / n);
}

}  // namespace

struct Physics::Impl {
  std::vector<float> heights;  // must outlive the height-field shape
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  std::unique_ptr<btHeightfieldTerrainShape> ground_shape;
  std::vector<std::unique_ptr<btBoxShape>> box_shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;  // ground, then blocks
  std::vector<ExactBox> boxes;                               // by block index
  // Everything any collider occupies, slightly padded: queries clip to it.
  btVector3 bounds_min, bounds_max;
  // Declared last so that it is destroyed first, while its objects live.
  btCollisionWorld world{&dispatcher, &broadphase, &config};

  void add(std::unique_ptr<btCollisionObject> object, btCollisionShape* shape,
           const btTransform& pose, int index) {
    shape->setMargin(0);
    object->setCollisionShape(shape);
    object->setWorldTransform(pose);
    object->setCollisionFlags(object->getCollisionFlags() |
                              btCollisionObject::CF_STATIC_OBJECT);
    object->setFriction(0);
    object->setUserIndex(index);
    // Fixed colliders never need pairs among themselves.
    world.addCollisionObject(object.get(), btBroadphaseProxy::StaticFilter,
                             btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    btVector3 lo, hi;
    shape->getAabb(pose, lo, hi);
    bounds_min.setMin(lo);
    bounds_max.setMax(hi);
    objects.push_back(std::move(object));
  }
};

Physics::Physics(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Physics::Physics(Physics&&) noexcept = default;
Physics& Physics::operator=(Physics&&) noexcept = default;
Physics::~Physics() = default;

Physics build_physics(std::span<const Block> blocks) {
  auto impl = std::make_unique<Physics::Impl>();
  Physics::Impl& p = *impl;
  p.bounds_min = btVector3(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
  p.bounds_max = -p.bounds_min;

  p.heights.assign(ground_samples * ground_samples, 0.0f);
  p.ground_shape = std::make_unique<btHeightfieldTerrainShape>(
      ground_samples, ground_samples, p.heights.data(), 0.0f, 0.0f, 1, false);
  p.ground_shape->setLocalScaling(btVector3(ground_cell, 1.0f, ground_cell));
  btTransform identity;
  identity.setIdentity();
  p.add(std::make_unique<btCollisionObject>(), p.ground_shape.get(), identity, ground_index);

  for (const Block& b : blocks) {
    auto shape = std::make_unique<btBoxShape>(bt(b.half_extents));
    const btTransform pose(block_turn(b.rotation), bt(b.center));
    ExactBox exact{};
    for (int i = 0; i < 3; ++i) {
      exact.center[i] = b.center[i];
      exact.half[i] = b.half_extents[i];
      const btVector3 axis = pose.getBasis().getColumn(i);
      for (int k = 0; k < 3; ++k) exact.axes[i][k] = axis[k];
    }
    p.boxes.push_back(exact);
    p.add(std::make_unique<btCollisionObject>(), shape.get(), pose,
          static_cast<int>(p.boxes.size()) - 1);
    p.box_shapes.push_back(std::move(shape));
  }
  const btVector3 pad(0.1f, 0.1f, 0.1f);
  p.bounds_min -= pad;
  p.bounds_max += pad;

  // The one step the world ever takes: it settles the broadphase.
  p.world.performDiscreteCollisionDetection();
  return Physics(std::move(impl));
}

World test_world() {
  const std::vector<Block> blocks = test_map();
  return World{build_physics(blocks), test_water()};
}

// ---------------------------------------------------------------------------
// [SECTION] Query helpers
// ---------------------------------------------------------------------------

namespace {

using D3 = std::array<double, 3>;

double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A query line in double precision: origin, unit direction, length.
struct Line {
  D3 origin;
  D3 dir;
  double length;

  D3 at(double t) const {
    return {origin[0] + dir[0] * t, origin[1] + dir[1] * t, origin[2] + dir[2] * t};
  }
};

// Checks a query's line; a non-finite input, a zero direction or a length
// of 0 or less gives none.
std::optional<Line> make_line(glm::vec3 origin, glm::vec3 direction, float length) {
  if (!finite(origin) || !finite(direction) || !std::isfinite(length) || !(length > 0.0f)) {
    return std::nullopt;
  }
  const D3 d{direction.x, direction.y, direction.z};
  const double n = std::sqrt(dot(d, d));
  if (!(n > 0.0) || !std::isfinite(n)) return std::nullopt;
  return Line{{origin.x, origin.y, origin.z}, {d[0] / n, d[1] / n, d[2] / n}, length};
}

// The part [t0, t1] of the line within the box lo..hi grown by `pad`, or none.
std::optional<std::pair<double, double>> clip(const Line& line, const btVector3& lo,
                                              const btVector3& hi, double pad) {
  double t0 = 0.0, t1 = line.length;
  for (int i = 0; i < 3; ++i) {
    const double a = lo[i] - pad, b = hi[i] + pad;
    if (line.dir[i] == 0.0) {
      if (line.origin[i] < a || line.origin[i] > b) return std::nullopt;
      continue;
    }
    double ta = (a - line.origin[i]) / line.dir[i], tb = (b - line.origin[i]) / line.dir[i];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return std::nullopt;
  }
  return std::pair{t0, t1};
}

btVector3 bt(const D3& v) { return btVector3(btScalar(v[0]), btScalar(v[1]), btScalar(v[2])); }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Exact ray casts
// ---------------------------------------------------------------------------

namespace {

// Ray against a turned box, by the slab test in the box's own frame. The
// box is closed and solid: a start in it is a hit at distance 0, with the
// normal of the face only when the start lies on that face heading in.
std::optional<RayHit> ray_box(const Line& ray, const ExactBox& box) {
  const D3 rel{ray.origin[0] - box.center[0], ray.origin[1] - box.center[1],
               ray.origin[2] - box.center[2]};
  double t_near = -std::numeric_limits<double>::infinity();
  double t_far = std::numeric_limits<double>::infinity();
  int face_axis = -1;
  double face_sign = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double o = dot(box.axes[i], rel), d = dot(box.axes[i], ray.dir), h = box.half[i];
    if (d == 0.0) {
      if (o < -h || o > h) return std::nullopt;
      continue;
    }
    // The ray enters this slab through the face it is heading against.
    const double enter = ((d > 0.0 ? -h : h) - o) / d;
    const double leave = ((d > 0.0 ? h : -h) - o) / d;
    if (enter > t_near) {
      t_near = enter;
      face_axis = i;
      face_sign = d > 0.0 ? -1.0 : 1.0;
    }
    t_far = std::min(t_far, leave);
  }
  if (t_near > t_far || t_far < 0.0 || t_near > ray.length) return std::nullopt;
  if (t_near < 0.0) return RayHit{0.0f, std::nullopt};
  const D3& a = box.axes[face_axis];
  const glm::vec3 normal(face_sign * a[0], face_sign * a[1], face_sign * a[2]);
  return RayHit{static_cast<float>(t_near), glm::normalize(normal)};
}

// Ray against the ground: the plane y = 0 within its square, hit from
// either side, its normal facing the ray.
std::optional<RayHit> ray_ground(const Line& ray) {
  if (ray.dir[1] == 0.0) return std::nullopt;
  const double t = -ray.origin[1] / ray.dir[1];
  if (!(t >= 0.0) || t > ray.length) return std::nullopt;
  const D3 p = ray.at(t);
  if (std::abs(p[0]) > ground_half_size || std::abs(p[2]) > ground_half_size) return std::nullopt;
  return RayHit{static_cast<float>(t), glm::vec3(0.0f, ray.dir[1] < 0.0 ? 1.0f : -1.0f, 0.0f)};
}

// Gathers the blocks whose broadphase boxes the ray's segment meets and
// keeps the nearest exact hit among them.
struct NearestBoxHit : btBroadphaseRayCallback {
  const Line& ray;
  const std::vector<ExactBox>& boxes;
  bool any_will_do;
  std::optional<RayHit> best;

  NearestBoxHit(const Line& r, const std::vector<ExactBox>& b, bool any, const btVector3& from,
                const btVector3& to)
      : ray(r), boxes(b), any_will_do(any) {
    btVector3 dir = to - from;
    m_lambda_max = dir.length();
    dir /= m_lambda_max;
    for (int i = 0; i < 3; ++i) {
      m_rayDirectionInverse[i] = dir[i] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / dir[i];
      m_signs[i] = m_rayDirectionInverse[i] < 0;
    }
  }

  bool process(const btBroadphaseProxy* proxy) override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const int index = object->getUserIndex();
    if (index == ground_index || (any_will_do && best)) return true;
    const std::optional<RayHit> hit = ray_box(ray, boxes[index]);
    if (hit && (!best || hit->distance < best->distance)) best = hit;
    return true;
  }
};

}  // namespace

namespace {

// The nearest hit of the ray, or with `any_will_do` whichever is found first.
std::optional<RayHit> first_hit(Physics::Impl& p, const Line& ray, bool any_will_do) {
  std::optional<RayHit> best = ray_ground(ray);
  if (best && any_will_do) return best;
  const auto keep_nearest = [&best](const std::optional<RayHit>& hit) {
    if (hit && (!best || hit->distance < best->distance)) best = hit;
  };
  // Clipping keeps the broadphase's float segment short and inside the
  // level, however far away the ray starts or however long it is.
  const auto part = clip(ray, p.bounds_min, p.bounds_max, 0.0);
  if (!part) return best;
  const btVector3 from = bt(ray.at(part->first)), to = bt(ray.at(part->second));
  if (from == to) {
    // Too short a segment for the broadphase to gather by: test them all.
    for (const ExactBox& box : p.boxes) keep_nearest(ray_box(ray, box));
    return best;
  }
  NearestBoxHit boxes(ray, p.boxes, any_will_do, from, to);
  p.broadphase.rayTest(from, to, boxes);
  keep_nearest(boxes.best);
  return best;
}

}  // namespace

std::optional<RayHit> World::cast_ray(glm::vec3 origin, glm::vec3 direction,
                                      float max_distance) const {
  const std::optional<Line> ray = make_line(origin, direction, max_distance);
  if (!ray) return std::nullopt;
  return first_hit(*physics.impl_, *ray, false);
}

bool World::ray_hits(glm::vec3 origin, glm::vec3 direction, float max_distance) const {
  const std::optional<Line> ray = make_line(origin, direction, max_distance);
  return ray && first_hit(*physics.impl_, *ray, true).has_value();
}

// ---------------------------------------------------------------------------
// [SECTION] Shape casts and contacts
// ---------------------------------------------------------------------------

namespace {

struct ShapeCastHit {
  double distance;
  glm::vec3 normal;
  glm::vec3 point;
};

// The ground is cast against as the exact plane y = 0 within its square, as
// rays see it. Bullet's height field would also report its inner triangle
// edges to a shape that overlaps the ground and slides across it, stopping
// it on edges that the flat ground does not have. `reach` is how far the
// shape extends below (and above) its centre. The shape hits the side of the
// plane its centre is on, when moving toward it; its lowest (or highest)
// point must meet the plane within the square.
std::optional<ShapeCastHit> cast_onto_ground(const Line& line, double reach) {
  const double side = line.origin[1] >= 0.0 ? 1.0 : -1.0;
  const double approach = -side * line.dir[1];
  if (!(approach > 0.0)) return std::nullopt;  // moving away or along: it passes
  const double gap = side * line.origin[1] - reach;
  const double t = std::max(gap / approach, 0.0);  // a start overlapping it hits at once
  if (t > line.length) return std::nullopt;
  const D3 p = line.at(t);
  if (std::abs(p[0]) > ground_half_size || std::abs(p[2]) > ground_half_size) return std::nullopt;
  return ShapeCastHit{t, glm::vec3(0.0f, float(side), 0.0f), glm::vec3(float(p[0]), 0.0f, float(p[2]))};
}

// Every block Bullet's cast reports, with its earliest report. Keeping the
// callback's limit at 1 makes Bullet report all of them, not just closer
// ones. The ground is left out: cast_onto_ground handles it.
struct EveryHit : btCollisionWorld::ConvexResultCallback {
  struct Candidate {
    const btCollisionObject* object;
    btScalar fraction;
    btVector3 normal;
    btVector3 point;
  };
  std::vector<Candidate> hits;

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object->getUserIndex() != ground_index && ConvexResultCallback::needsCollision(proxy);
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
    const btCollisionObject* object = r.m_hitCollisionObject;
    const btVector3 normal = normal_in_world
                                 ? r.m_hitNormalLocal
                                 : object->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    auto known = std::find_if(hits.begin(), hits.end(),
                              [object](const Candidate& c) { return c.object == object; });
    if (known == hits.end()) {
      hits.push_back({object, r.m_hitFraction, normal, r.m_hitPointLocal});
    } else if (r.m_hitFraction < known->fraction) {
      *known = {object, r.m_hitFraction, normal, r.m_hitPointLocal};
    }
    return m_closestHitFraction;
  }
};

// The closest points of two shapes as GJK reports them.
struct Closest : btDiscreteCollisionDetectorInterface::Result {
  bool found = false;
  btVector3 normal_on_b;
  btVector3 point_on_b;
  btScalar distance = 0;

  void setShapeIdentifiersA(int, int) override {}
  void setShapeIdentifiersB(int, int) override {}
  void addContactPoint(const btVector3& normal, const btVector3& point, btScalar depth) override {
    if (found && depth >= distance) return;
    found = true;
    normal_on_b = normal;
    point_on_b = point;
    distance = depth;
  }
};

struct Touch {
  btScalar fraction;
  btVector3 normal;
  btVector3 point;
};

// Bullet's cast stops once the shapes are within about 1 mm, which near an
// edge or a corner leaves the shape short of the contact (and reports 0 for a
// start that close). This finishes the cast of `shape` from `from` by `move`
// against the one block: each step advances by the separation over the
// approach speed along the contact normal, which never passes the contact
// and converges in a step or two; a shape that never gets closer than the
// tolerance misses the block.
std::optional<Touch> finish_cast(const btConvexShape& shape, const btVector3& from,
                                 const btVector3& move, const EveryHit::Candidate& hit) {
  Touch touch{hit.fraction, hit.normal, hit.point};
  const auto* box = static_cast<const btConvexShape*>(hit.object->getCollisionShape());
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver epa;
  constexpr btScalar tolerance = 1e-6f;
  for (int step = 0; step < 16; ++step) {
    // Measured in a frame centred on the shape, to keep the floats small.
    const btVector3 at = from + move * touch.fraction;
    btGjkPairDetector gjk(&shape, box, &simplex, &epa);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA.setIdentity();
    input.m_transformB = hit.object->getWorldTransform();
    input.m_transformB.setOrigin(input.m_transformB.getOrigin() - at);
    Closest closest;
    gjk.getClosestPoints(input, closest, nullptr);
    if (!closest.found) break;
    touch.normal = closest.normal_on_b;
    touch.point = closest.point_on_b + at;
    const btScalar approach = -move.dot(closest.normal_on_b);
    if (closest.distance <= tolerance || approach <= 0) break;
    touch.fraction += closest.distance / approach;
    if (touch.fraction > 1) return std::nullopt;
  }
  return touch;
}

// Casts a convex shape along the line: the ground exactly, the blocks by
// Bullet's cast finished as above. `reach` is how far the shape extends
// below its centre. Only the part of the line near the level is swept, so
// the float fraction stays precise on long casts.
std::optional<ShapeCastHit> sweep(const Physics::Impl& p, const btConvexShape& shape,
                                  const Line& line, double reach) {
  std::optional<ShapeCastHit> best = cast_onto_ground(line, reach);
  const auto part = clip(line, p.bounds_min, p.bounds_max, reach + 0.1);
  if (!part) return best;
  const auto [t0, t1] = *part;
  const btVector3 from_point = bt(line.at(t0)), to_point = bt(line.at(t1));
  if (from_point == to_point) return best;
  const btTransform from(btQuaternion::getIdentity(), from_point);
  const btTransform to(btQuaternion::getIdentity(), to_point);
  EveryHit every;
  p.world.convexSweepTest(&shape, from, to, every, 0);

  // Bullet's fractions are never past the true contact, so once the next
  // candidate starts beyond the best finished touch, none can beat it.
  std::sort(every.hits.begin(), every.hits.end(),
            [](const auto& a, const auto& b) { return a.fraction < b.fraction; });
  const auto distance = [t0 = t0, t1 = t1](btScalar fraction) { return t0 + fraction * (t1 - t0); };
  for (const EveryHit::Candidate& hit : every.hits) {
    if (best && distance(hit.fraction) >= best->distance) break;
    const std::optional<Touch> touch = finish_cast(shape, from_point, to_point - from_point, hit);
    if (touch && (!best || distance(touch->fraction) < best->distance)) {
      best = ShapeCastHit{distance(touch->fraction), glm::normalize(vec(touch->normal)),
                          vec(touch->point)};
    }
  }
  return best;
}

bool valid(Capsule c) {
  return std::isfinite(c.radius) && std::isfinite(c.half_height) && c.radius > 0.0f &&
         c.half_height >= 0.0f;
}

}  // namespace

std::optional<BallHit> World::cast_ball(glm::vec3 center, float radius, glm::vec3 direction,
                                        float max_distance) const {
  const std::optional<Line> line = make_line(center, direction, max_distance);
  if (!line || !std::isfinite(radius) || !(radius > 0.0f)) return std::nullopt;
  const btSphereShape ball(radius);
  const auto hit = sweep(*physics.impl_, ball, *line, radius);
  if (!hit) return std::nullopt;
  return BallHit{static_cast<float>(hit->distance), hit->normal};
}

std::optional<SweepHit> World::sweep_capsule(Capsule capsule, glm::vec3 from,
                                             glm::vec3 to) const {
  if (!valid(capsule) || !finite(from) || !finite(to)) return std::nullopt;
  const glm::vec3 move = to - from;
  const std::optional<Line> line = make_line(from, move, glm::length(move));
  if (!line) return std::nullopt;
  const btCapsuleShape shape(capsule.radius, 2.0f * capsule.half_height);
  const double reach = double(capsule.radius) + capsule.half_height;
  const auto hit = sweep(*physics.impl_, shape, *line, reach);
  if (!hit) return std::nullopt;
  return SweepHit{static_cast<float>(hit->distance / line->length), hit->normal, hit->point};
}

std::vector<Contact> World::capsule_contacts(Capsule capsule, glm::vec3 center) const {
  if (!valid(capsule) || !finite(center)) return {};
  std::vector<Contact> contacts;

  // The ground, as its exact plane like every other query sees it: the
  // capsule overlaps it when its lowest (or highest) point is past the
  // plane above (or below) a point of the square.
  const float reach = capsule.radius + capsule.half_height;
  const float depth = reach - std::abs(center.y);
  if (depth > 0 && std::abs(center.x) <= ground_half_size &&
      std::abs(center.z) <= ground_half_size) {
    contacts.push_back(Contact{depth, glm::vec3(0, center.y >= 0 ? 1 : -1, 0),
                               glm::vec3(center.x, 0, center.z)});
  }

  btCapsuleShape shape(capsule.radius, 2.0f * capsule.half_height);
  btCollisionObject probe;
  probe.setCollisionShape(&shape);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), bt(center)));

  struct Collect : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* probe = nullptr;
    std::vector<std::pair<const btCollisionObject*, Contact>> deepest;

    bool needsCollision(btBroadphaseProxy* proxy) const override {
      const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      return object->getUserIndex() != ground_index && ContactResultCallback::needsCollision(proxy);
    }

    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override {
      const btScalar depth = -cp.getDistance();
      if (!(depth > 0)) return 0;  // Bullet also reports near misses
      // Bullet's normal points from B toward A; we want it toward the capsule.
      const bool capsule_is_a = a->getCollisionObject() == probe;
      const btCollisionObject* other = (capsule_is_a ? b : a)->getCollisionObject();
      const btVector3 normal = capsule_is_a ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
      const btVector3& point = capsule_is_a ? cp.m_positionWorldOnB : cp.m_positionWorldOnA;
      const Contact contact{depth, glm::normalize(vec(normal)), vec(point)};
      auto known = std::find_if(deepest.begin(), deepest.end(),
                                [other](const auto& d) { return d.first == other; });
      if (known == deepest.end()) {
        deepest.emplace_back(other, contact);
      } else if (depth > known->second.depth) {
        known->second = contact;
      }
      return 0;
    }
  } collect;
  collect.probe = &probe;
  physics.impl_->world.contactTest(&probe, collect);
  for (const auto& d : collect.deepest) contacts.push_back(d.second);
  return contacts;
}

}  // namespace map
