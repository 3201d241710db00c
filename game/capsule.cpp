#include "game/capsule.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <glm/geometric.hpp>

#include "game/trig.hpp"

// [SECTION] Pushing out of overlaps
// [SECTION] Sliding along what the sweep met
// [SECTION] The move

namespace player {
namespace {

// Rounds of pushing out before the move; each round looks at the contacts
// afresh, since a push out of one box can lead into another.
constexpr int depenetration_rounds = 4;

// Sweeps per move: the first and up to five slides after it. A slide that
// is still going after this many hits is stuck in a pocket of surfaces.
constexpr int max_sweeps = 6;

// A rest of the move shorter than this is not swept.
constexpr float least_move = 1e-6f;

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---------------------------------------------------------------------------
// [SECTION] Pushing out of overlaps
// ---------------------------------------------------------------------------

// How far to move the capsule at `position` to be `capsule_skin` clear of
// every collider it overlaps. Deeper overlaps are resolved first; a contact
// whose normal the push already covers (several ground triangles, say) adds
// nothing more.
glm::vec3 push_out(const map::World& world, glm::vec3 position) {
  glm::vec3 total(0.0f);
  for (int round = 0; round < depenetration_rounds; ++round) {
    std::vector<map::Contact> contacts = world.capsule_contacts(player_capsule, position + total);
    std::erase_if(contacts, [](const map::Contact& c) { return !(c.depth > 0.0f); });
    if (contacts.empty()) break;
    std::stable_sort(
        contacts.begin(), contacts.end(),
        [](const map::Contact& a, const map::Contact& b) { return a.depth > b.depth; });
    glm::vec3 push(0.0f);
    for (const map::Contact& c : contacts) {
      const float need = c.depth + capsule_skin - glm::dot(push, c.normal);
      if (need > 0.0f) push += c.normal * need;
    }
    if (!finite(push)) break;
    total += push;
  }
  return total;
}

// ---------------------------------------------------------------------------
// [SECTION] Sliding along what the sweep met
// ---------------------------------------------------------------------------

// Removes from `rest` the part that goes into the plane of normal `n`.
glm::vec3 along_plane(glm::vec3 rest, glm::vec3 n) {
  const float into = glm::dot(rest, n);
  return into < 0.0f ? rest - n * into : rest;
}

struct Slide {
  glm::vec3 rest;
  glm::vec3 normal;  // the plane the rest was slid along
};

// What is left of a move after a hit on a surface of normal `n`, by the
// slope rules. `walkable_y` is the least vertical part of a walkable normal.
Slide slide(glm::vec3 rest, glm::vec3 n, float walkable_y) {
  if (n.y > 0.0f && n.y >= walkable_y) {
    // Walkable ground: a downward move ends on it, a move across climbs it.
    if (rest.y < 0.0f) rest.y = 0.0f;
    return {along_plane(rest, n), n};
  }
  if (n.y > 0.0f) {
    // Too steep to climb: slide down it, but never up it. Where sliding on
    // its plane would rise, treat it as an upright wall of the same heading.
    const glm::vec3 on_plane = along_plane(rest, n);
    if (on_plane.y <= 0.0f) return {on_plane, n};
    const glm::vec3 across(n.x, 0.0f, n.z);
    const float across_len = glm::length(across);
    if (!(across_len > least_move)) return {glm::vec3(0.0f), n};
    const glm::vec3 wall = across / across_len;
    return {along_plane(rest, wall), wall};
  }
  // Walls and ceilings.
  return {along_plane(rest, n), n};
}

// ---------------------------------------------------------------------------
// [SECTION] The move
// ---------------------------------------------------------------------------

}  // namespace

glm::vec3 move_capsule(const map::World& world, glm::vec3 position, glm::vec3 translation, float dt,
                       float max_slope_degrees) {
  (void)dt;
  if (!finite(position) || !finite(translation) || translation == glm::vec3(0.0f)) {
    return glm::vec3(0.0f);
  }
  const float walkable_y = trig::cos(max_slope_degrees * (std::numbers::pi_v<float> / 180.0f));

  // The achieved translation; every sweep starts from position + moved, so
  // the caller, adding it to the position, ends exactly where the last
  // sweep did.
  glm::vec3 moved = push_out(world, position);
  glm::vec3 rest = translation;
  glm::vec3 last_normal(0.0f);
  bool slid_before = false;

  for (int sweep = 0; sweep < max_sweeps; ++sweep) {
    const float len = glm::length(rest);
    if (!(len > least_move)) break;
    const glm::vec3 from = position + moved;
    const std::optional<map::SweepHit> hit = world.sweep_capsule(player_capsule, from, from + rest);
    if (!hit) {
      moved += rest;
      break;
    }
    const glm::vec3 dir = rest / len;
    const glm::vec3 n = hit->normal;
    // Stop where the gap to the surface, measured along its normal, is the
    // skin: going `travel` along dir closes the gap by travel * approach.
    const float approach = -glm::dot(dir, n);
    float travel = std::clamp(hit->fraction, 0.0f, 1.0f) * len;
    if (approach > least_move) travel = std::max(travel - capsule_skin / approach, 0.0f);
    moved += dir * travel;
    rest = dir * (len - travel);

    Slide next = slide(rest, n, walkable_y);
    if (slid_before && glm::dot(next.rest, last_normal) < 0.0f) {
      // The slide leads back into the previous surface: follow the crease
      // between the two, or stop when they face each other.
      const glm::vec3 crease = glm::cross(last_normal, next.normal);
      const float crease_len = glm::length(crease);
      if (!(crease_len > least_move)) break;
      const glm::vec3 c = crease / crease_len;
      next.rest = c * glm::dot(next.rest, c);
    }
    if (!(glm::length(next.rest) > least_move)) break;
    rest = next.rest + next.normal * normal_nudge;
    last_normal = next.normal;
    slid_before = true;
  }
  return moved;
}

}  // namespace player
