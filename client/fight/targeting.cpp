/*
 * Works out whom the local player targets and what is known of that target. A click can be tested
 * against last frame's nameplates, or turned into a world ray and tested against player capsules,
 * while Tab steps through a list sorted by distance. Sight tests and projection go the other way,
 * from a world point to pixels. The functions keep no state, and they answer none where the
 * geometry gives no usable result.
 */
#include "client/fight/targeting.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace targeting {

namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// IEEE total order, so a NaN distance sorts consistently instead of breaking
// the sort.
bool before(float a, float b) { return std::strong_order(a, b) < 0; }

// The player's capsule axis, from just above the feet to the top of the head.
constexpr float axis_low = 0.2f;
// Added to `axis_low` this puts the top of the axis at 1.75 m.
constexpr float axis_length = 1.55f;
constexpr float capsule_radius = 0.45f;

}  // namespace

std::optional<uint64_t> tab(std::span<const Candidate> candidates,
                            std::optional<uint64_t> current, bool back) {
  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    if (c.hostile && c.visible && c.distance <= tab_range) kept.push_back(c);
  }
  if (kept.empty()) return current;
  // Equal distances fall back to the id, so the order does not depend on how the candidates were
  // listed and repeated presses visit each of them.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (before(a.distance, b.distance)) return true;
    if (before(b.distance, a.distance)) return false;
    return a.id < b.id;
  });
  const auto at = std::find_if(kept.begin(), kept.end(),
                               [&](const Candidate& c) { return current && c.id == *current; });
  if (at == kept.end()) return kept.front().id;
  const std::size_t i = static_cast<std::size_t>(at - kept.begin());
  const std::size_t n = kept.size();
  // Adding n before taking 1 keeps the unsigned index from wrapping below zero: from i = 0 of 3,
  // stepping back gives (0 + 3 - 1) % 3 = 2.
  return kept[back ? (i + n - 1) % n : (i + 1) % n].id;
}

std::optional<uint64_t> pick(glm::vec3 origin, glm::vec3 direction,
                             std::span<const PickCandidate> candidates) {
  const glm::vec3 segment{0.0f, axis_length, 0.0f};
  const float a = glm::dot(direction, direction);
  // `a` divides below, so a zero or non-finite direction has to stop here.
  if (!(a > 0.0f) || !std::isfinite(a) || !finite(origin)) return std::nullopt;
  std::optional<uint64_t> best;
  float best_t = 0.0f;
  for (const PickCandidate& c : candidates) {
    const glm::vec3 p0 = c.feet + glm::vec3{0.0f, axis_low, 0.0f};
    const glm::vec3 w0 = origin - p0;
    const float b = glm::dot(direction, segment);
    const float cc = glm::dot(segment, segment);
    const float d = glm::dot(direction, w0);
    const float e = glm::dot(segment, w0);
    const float den = a * cc - b * b;
    float w = 0.0f;
    // `den` vanishes when the ray runs parallel to the upright axis, as when looking straight
    // down; `w` then stays 0 and the low end of the axis stands for the player.
    if (std::abs(den) > 0.000001f) w = std::clamp((a * e - b * d) / den, 0.0f, 1.0f);
    const glm::vec3 on_segment = p0 + w * segment;
    // Measured again from the clamped axis point, since clamping `w` moves the nearest point on
    // the ray too. `t` counts lengths of `direction`, which is the same for all candidates, so the
    // values compare directly.
    const float t = glm::dot(on_segment - origin, direction) / a;
    const glm::vec3 on_ray = origin + std::max(t, 0.0f) * direction;
    // The negated tests also skip a candidate whose feet are NaN, and a capsule behind the origin
    // fails on `t`.
    if (!(glm::distance(on_ray, on_segment) < capsule_radius) || !(t > 0.0f)) continue;
    if (!best || before(t, best_t)) {
      best = c.id;
      best_t = t;
    }
  }
  return best;
}

std::optional<uint64_t> plate_at(std::span<const PlateRect> plates, float x, float y) {
  for (const PlateRect& r : plates) {
    if (r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height) return r.id;
  }
  return std::nullopt;
}

std::optional<glm::vec3> screen_ray(const glm::mat4& view_proj, glm::vec3 eye, float x, float y,
                                    float width, float height) {
  if (!(width > 0.0f) || !(height > 0.0f)) return std::nullopt;
  // Pixel y runs down and clip y runs up, hence the flip: pixel (0, 0) becomes (-1, 1).
  const glm::vec4 ndc{2.0f * x / width - 1.0f, 1.0f - 2.0f * y / height, 1.0f, 1.0f};
  const glm::vec4 far = glm::inverse(view_proj) * ndc;
  if (far.w == 0.0f) return std::nullopt;
  const glm::vec3 to = glm::vec3(far) / far.w - eye;
  const float length = glm::length(to);
  // Also catches the non-finite values that inverting a singular matrix can produce.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  return to / length;
}

std::optional<glm::vec2> project(const glm::mat4& view_proj, glm::vec3 point, float width,
                                 float height) {
  const glm::vec4 clip = view_proj * glm::vec4(point, 1.0f);
  if (!(clip.w > 0.05f)) return std::nullopt;
  const float nx = clip.x / clip.w;
  const float ny = clip.y / clip.w;
  // A little margin outside the view still counts, so markers can slide off
  // the edge instead of vanishing at it.
  if (!(std::abs(nx) <= 1.2f) || !(std::abs(ny) <= 1.2f)) return std::nullopt;
  return glm::vec2{(nx + 1.0f) / 2.0f * width, (1.0f - ny) / 2.0f * height};
}

std::optional<glm::vec2> visible(const map::World& world, glm::vec3 eye, const glm::mat4& view_proj,
                                 glm::vec3 point, float width, float height) {
  const glm::vec3 to = point - eye;
  const float length = glm::length(to);
  // Guarantees that the shortened sight ray below is still at least 0.2 m long.
  if (!(length >= 0.5f)) return std::nullopt;
  // Stop short of the point, so the player's own block or the ground it
  // stands on does not hide it.
  if (world.ray_hits(eye, to, length - 0.3f)) return std::nullopt;
  return project(view_proj, point, width, height);
}

std::optional<combat::TargetInfo> measure(glm::vec3 own, float yaw, glm::vec3 theirs, bool ally,
                                          bool alive, float front_arc) {
  if (!finite(own) || !finite(theirs) || !std::isfinite(yaw)) return std::nullopt;
  const float dx = theirs.x - own.x;
  const float dz = theirs.z - own.z;
  const float h = std::sqrt(dx * dx + dz * dz);
  bool in_front = true;
  // Almost on top of each other there is no meaningful bearing, and `h` may be 0, so the target
  // counts as in front.
  if (!(h < 0.3f)) {
    const float half = front_arc * 0.017453292f * 0.5f;
    // Dot product of the flat bearing with the facing, where yaw 0 looks along +z. With a 120
    // degree arc the limit is cos 60 = 0.5: a target 59 degrees off gives 0.515 and passes, one at
    // 61 gives 0.485 and fails. The small slack keeps rounding from refusing the exact edge.
    in_front = (dx / h) * std::sin(yaw) + (dz / h) * std::cos(yaw) >= std::cos(half) - 0.0001f;
  }
  const float distance = glm::distance(own, theirs);
  // Finite positions can still be far enough apart for the distance to overflow.
  if (!std::isfinite(distance)) return std::nullopt;
  return combat::TargetInfo{ally, alive, distance, in_front};
}

}  // namespace targeting
