#pragma once
// The movement step: the one rule that moves a player, run by the server for
// every player and by the client to predict its own. It is a pure function
// of its arguments (no clock, no randomness, no state of its own) and only
// reads the world, so both programs compute the same next state.
//
// [SECTION] Fixed numbers
// [SECTION] The step and its phases
// [SECTION] Ground probe and land motion
// [SECTION] Verdicts on an input and its step
//
// Phases of one step: facing; a running ledge climb takes the whole step
// (advance_climb); otherwise the jump buffer, then swimming (swim, with
// try_climb) or walking (wish, jump, gravity, rush, then move_on_land), and
// last the water bookkeeping (finish).
//
// Settings are used as given, except that a value that is not finite acts as
// 0, and a quotient or square root that would not be finite (a run_speed of
// 0 in the swim scaling, a negative gravity under the jump's root) acts as 0:
// the state never holds NaN or infinity. Likewise an input's non-finite yaw
// keeps the previous facing, a non-finite pitch counts as 0 and a rush with a
// non-finite number is ignored, since inputs arrive from the network.

#include <optional>

#include <glm/vec3.hpp>

#include "game/capsule.hpp"
#include "game/map.hpp"
#include "game/movement.hpp"
#include "game/player_state.hpp"

namespace player {

// ---------------------------------------------------------------------------
// [SECTION] Fixed numbers
// ---------------------------------------------------------------------------

// From the capsule centre (`position`) down to the feet.
inline constexpr float feet_below_center = 1.125f;

// No surface steeper than this (a rise of 1.5 per 1 of run) is ever ground.
inline constexpr float steepest_ground_degrees = 56.3099327f;

// Water depth at which gravity and drag reach their full effect in water.
inline constexpr float full_immersion_depth = 1.8f;

// ---------------------------------------------------------------------------
// [SECTION] The step and its phases
// ---------------------------------------------------------------------------

// Horizontal speeds the held keys ask for, along the facing and to its right.
struct Wish {
  float forward = 0.0f;
  float right = 0.0f;
};

// Diagonals are as fast as straight moves; forward (also diagonal) runs,
// backward (also diagonal) backpedals, only a pure sideways move strafes.
Wish wish(const MoveKeys& keys, const movement::MovementSettings& movement);

// Advances `state` by one step of `dt` seconds (above 0; 1/60 in both
// programs) under `input`.
PlayerState step(const PlayerState& state, const MoveInput& input,
                 const movement::MovementSettings& movement, const movement::WaterSettings& water,
                 const map::World& world, float dt);

// The phases below are the parts of `step`, public for tests and tools; they
// take the settings as `step` hands them on, with non-finite values already
// turned into 0.

// The closing phase of every step that is not a climb step: water depth at
// the feet, splash, start and end of swimming, jump-buffer countdown.
// `before` is the state the step started from.
void finish(PlayerState& result, const PlayerState& before, const movement::WaterSettings& water,
            const map::World& world, float dt);

// The swimming phase. `surface` is the water surface found at the feet at
// the start of the step.
void swim(PlayerState& result, const MoveInput& input, float surface,
          const movement::MovementSettings& movement, const movement::WaterSettings& water,
          const map::World& world, float dt);

// Looks for a ledge ahead of a swimmer whose feet are at `feet` in water of
// surface `surface`; when it finds one with head room, starts the climb on
// `result` and returns true.
bool try_climb(PlayerState& result, float surface, float feet,
               const movement::MovementSettings& movement, const movement::WaterSettings& water,
               const map::World& world);

// The whole of a step whose state holds a climb.
void advance_climb(PlayerState& result, const movement::MovementSettings& movement, float dt);

// ---------------------------------------------------------------------------
// [SECTION] Ground probe and land motion
// ---------------------------------------------------------------------------

// The least vertical part of a ground normal: cos(min(max_slope_degrees,
// steepest_ground_degrees) degrees).
float ground_limit(const movement::MovementSettings& movement);

// The height of the ground under `point` within `max_len`, on a surface
// whose normal has a vertical part of at least `min_normal_y`: a ray
// straight down first, then a ball of radius 0.22 for edges and surfaces
// the ray found too steep. None when neither finds acceptable ground.
std::optional<float> probe_ground(const map::World& world, glm::vec3 point, float max_len,
                                  float min_normal_y);

// Moves a walking, falling or rushing player with `velocity` for one step and
// decides whether it stands, lands or stays in the air; sets `position`,
// `velocity`, `grounded` and `air_time` of `state`. `grounded` on entry is
// the value after the jump decision; `rush` says whether the input carried a
// rush and `arrives` whether it arrives in this step; `start_depth` is the
// water depth at the feet at the start of the step.
void move_on_land(PlayerState& state, glm::vec3 velocity, bool rush, bool arrives,
                  float start_depth, const movement::MovementSettings& movement,
                  const movement::WaterSettings& water, const map::World& world, float dt);

// The blocked rule after a capsule move: when the move achieved less
// horizontal speed than `velocity`'s x and z asked for (by more than
// 0.001 m/s), they become the achieved ones; y is never touched.
glm::vec3 blocked(glm::vec3 velocity, glm::vec3 achieved, float dt);

// ---------------------------------------------------------------------------
// [SECTION] Verdicts on an input and its step
// ---------------------------------------------------------------------------

// Whether an input asks for any movement at all: a key, a jump, rising,
// diving or a rush. Casts that may not be made while moving look at this.
bool asks_for_movement(const MoveInput& input);

// The verdict on a charge's rush after one step of `dt` seconds under it:
// arrived (within 5 cm of where it stops), water (swimming or climbing),
// ledge (in the air), wall (under 40 % of the distance the step should have
// covered), or none while the charge may go on. `old_pos` is the position
// before the step, `state` the one after.
std::optional<ChargeEnd> judge_rush(const Rush& rush, glm::vec3 old_pos, const PlayerState& state,
                                    float dt);

}  // namespace player
