#pragma once
// The player capsule and its kinematic move through the level.
//
// The capsule is the one collision shape of a player: an upright segment of
// half-length 0.37499994 swept by a ball of radius 0.3, centred on the
// player's position and never turned. Its lowest point is 0.45 m above the
// feet, so the ground under the feet, low steps and walkable slopes pass
// beneath it; the ground probe (player.hpp) puts the feet onto those.

#include <glm/vec3.hpp>

#include "game/map.hpp"

namespace player {

inline constexpr map::Capsule player_capsule{0.3f, 0.37499994f};

// Gap the move keeps between the capsule and whatever it stops against. The
// sweeps report a time of impact of 0 when they start closer than about
// 1 mm, so a larger gap lets the next move start clear.
inline constexpr float capsule_skin = 0.01f;

// After a hit the rest of the move is pushed this far along the surface
// normal, so the next sweep of the slide does not start touching the surface
// it slides on.
inline constexpr float normal_nudge = 0.0001f;

// Moves the player capsule centred on `position` by at most `translation`
// and returns the translation achieved; the caller adds it to the position.
//
// The capsule is first pushed out of anything it overlaps, then swept along
// the translation, sliding along what it meets and stopping `capsule_skin`
// short of it:
// - a surface whose normal is within `max_slope_degrees` of the vertical is
//   walkable: a move into it climbs it, and a downward move onto it stays
//   where it lands (it does not slide down);
// - a steeper surface is not climbed: sliding along it gains no height,
//   while a downward move slides down it;
// - walls slide, ceilings stop upward motion, corners stop the move.
// There is no stepping and no snapping to the ground. `dt` is the step's
// length; the move itself does not depend on it. A zero or non-finite
// translation achieves zero.
glm::vec3 move_capsule(const map::World& world, glm::vec3 position, glm::vec3 translation, float dt,
                       float max_slope_degrees);

}  // namespace player
