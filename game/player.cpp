#include "game/player.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "game/trig.hpp"

// [SECTION] Safe arithmetic and sanitised arguments
// [SECTION] The step
// [SECTION] Walking: wish, velocity, jump, gravity, rush
// [SECTION] Closing phase
// [SECTION] Swimming
// [SECTION] Ledge climbing
// [SECTION] Ground probe and land motion
//
// Horizontal vectors are glm::vec2 holding (x, z).

namespace player {
namespace {

// ---------------------------------------------------------------------------
// [SECTION] Safe arithmetic and sanitised arguments
// ---------------------------------------------------------------------------

constexpr float degrees_to_radians = std::numbers::pi_v<float> / 180.0f;

float or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// A quotient that would not be finite (a division by zero, an overflow)
// acts as 0, so degenerate settings cannot put NaN or infinity into a state.
float quotient(float a, float b) { return or_zero(a / b); }

glm::vec2 quotient(glm::vec2 v, float b) { return {quotient(v.x, b), quotient(v.y, b)}; }

// The square root of a negative number acts as 0, for the same reason.
float root(float x) { return x > 0.0f ? or_zero(std::sqrt(x)) : 0.0f; }

// Clamps into [0, 1]; NaN gives 0.
float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Moves `v` straight toward `target` by at most `max_step`.
glm::vec2 toward(glm::vec2 v, glm::vec2 target, float max_step) {
  const glm::vec2 d = target - v;
  const float dist = glm::length(d);
  if (dist <= max_step || dist == 0.0f) return target;
  return v + quotient(d * max_step, dist);
}

float toward(float v, float target, float max_step) {
  const float dist = std::abs(target - v);
  if (dist <= max_step || dist == 0.0f) return target;
  return target > v ? v + max_step : v - max_step;
}

glm::vec2 horizontal(glm::vec3 v) { return {v.x, v.z}; }

// Forward and right-hand directions of a yaw, as (x, z).
struct Facing {
  glm::vec2 forward;
  glm::vec2 right;
};

Facing facing(float yaw) {
  const float s = trig::sin(yaw);
  const float c = trig::cos(yaw);
  return {{s, c}, {-c, s}};
}

// Settings are used unchanged apart from values that are not finite, which
// act as 0.
movement::MovementSettings sanitized(const movement::MovementSettings& m) {
  return movement::zero_non_finite(m);
}

movement::WaterSettings sanitized(const movement::WaterSettings& w) {
  return movement::zero_non_finite(w);
}

// Inputs come from the network: a non-finite facing keeps the previous one,
// a non-finite pitch is level, and a rush with a non-finite number is none.
MoveInput sanitized(MoveInput input, float previous_yaw) {
  if (!std::isfinite(input.yaw)) input.yaw = previous_yaw;
  if (!std::isfinite(input.pitch)) input.pitch = 0.0f;
  if (input.rush) {
    const Rush& r = *input.rush;
    if (!std::isfinite(r.target.x) || !std::isfinite(r.target.z) || !std::isfinite(r.speed) ||
        !std::isfinite(r.stop_distance)) {
      input.rush.reset();
    }
  }
  return input;
}

glm::vec3 feet_of(glm::vec3 position) {
  return position - glm::vec3(0.0f, feet_below_center, 0.0f);
}

// The horizontal offset from `position` to a rush's target.
glm::vec2 to_target(const Rush& rush, glm::vec3 position) {
  return {rush.target.x - position.x, rush.target.z - position.z};
}

// Water drag divides a speed by 1 + k * dt * (linear + quadratic * speed).
float drag_divisor(float k, float speed, const movement::WaterSettings& water, float dt) {
  return 1.0f + k * dt * (water.drag_linear + water.drag_quadratic * speed);
}

// ---------------------------------------------------------------------------
// [SECTION] Walking: wish, velocity, jump, gravity, rush
// ---------------------------------------------------------------------------

// The walking path of a step that is neither a climb nor a swim.
void walk(PlayerState& result, const MoveInput& input, float start_depth,
          const movement::MovementSettings& movement, const movement::WaterSettings& water,
          const map::World& world, float dt) {
  glm::vec2 vh = horizontal(result.velocity);
  float vy = 0.0f;
  bool arrives = false;

  if (input.rush) {
    // A rush replaces the keys, the jump and gravity.
    const Rush& rush = *input.rush;
    const glm::vec2 d = to_target(rush, result.position);
    const float dist = glm::length(d);
    const float remaining = std::max(dist - rush.stop_distance, 0.0f);
    arrives = rush.speed * dt >= remaining;
    vh = dist > 0.0001f ? d / dist * std::min(rush.speed, remaining / dt) : glm::vec2(0.0f);
    result.jump_timer = 0.0f;
  } else {
    // Walking velocity, slowed when wading.
    const float wade = result.grounded ? 1.0f - clamp01(start_depth / water.swim_depth) *
                                                    (1.0f - water.wade_speed_factor)
                                       : 1.0f;
    const Wish w = wish(input.keys, movement);
    const Facing f = facing(result.yaw);
    const glm::vec2 wished = f.forward * (w.forward * wade) + f.right * (w.right * wade);
    const bool still = wished.x == 0.0f && wished.y == 0.0f;
    float rate = quotient(movement.run_speed,
                          std::max(still ? movement.decel_time : movement.accel_time, 0.0001f));
    if (!result.grounded) rate *= movement.air_control;
    vh = toward(vh, wished, rate * dt);

    // Jump, gravity and water drag.
    bool falls = true;
    if (result.jump_timer > 0.0f && result.air_time <= movement.coyote_time) {
      vy = root(2.0f * movement.gravity * movement.jump_height);
      result.jump_timer = 0.0f;
      result.air_time = movement.coyote_time + 1.0f;
      result.grounded = false;
    } else if (!result.grounded) {
      vy = result.velocity.y;
    } else {
      falls = false;
    }
    if (falls) {
      const float k = std::min(start_depth / full_immersion_depth, 1.0f);
      vy -= (1.0f - k) * movement.gravity * dt;
      if (k > 0.0f) {
        vy = quotient(vy, drag_divisor(k, std::abs(vy), water, dt));
        vh = quotient(vh, drag_divisor(k, glm::length(vh), water, dt));
      }
    }
  }

  move_on_land(result, {vh.x, vy, vh.y}, input.rush.has_value(), arrives, start_depth, movement,
               water, world, dt);
}

}  // namespace

Wish wish(const MoveKeys& keys, const movement::MovementSettings& movement) {
  const float f = (keys.forward ? 1.0f : 0.0f) - (keys.back ? 1.0f : 0.0f);
  const float r = (keys.right ? 1.0f : 0.0f) - (keys.left ? 1.0f : 0.0f);
  if (f == 0.0f && r == 0.0f) return {};
  const float speed = f > 0.0f   ? movement.run_speed
                      : f < 0.0f ? movement.backpedal_speed
                                 : movement.strafe_speed;
  const float len = std::sqrt(f * f + r * r);
  return {f / len * speed, r / len * speed};
}

// ---------------------------------------------------------------------------
// [SECTION] The step
// ---------------------------------------------------------------------------

PlayerState step(const PlayerState& state, const MoveInput& raw_input,
                 const movement::MovementSettings& raw_movement,
                 const movement::WaterSettings& raw_water, const map::World& world, float dt) {
  const movement::MovementSettings movement = sanitized(raw_movement);
  const movement::WaterSettings water = sanitized(raw_water);
  const MoveInput input = sanitized(raw_input, state.yaw);
  PlayerState result = state;

  // Facing: the input's yaw, or toward the rush's target.
  result.yaw = input.yaw;
  if (input.rush) {
    const glm::vec2 d = to_target(*input.rush, state.position);
    if (glm::length(d) > 0.001f) result.yaw = trig::atan2(d.x, d.y);
  }
  result.splash = 0.0f;

  if (state.climb) {
    advance_climb(result, movement, dt);
    return result;
  }

  if (input.jump) result.jump_timer = movement.jump_buffer;

  const glm::vec3 feet = feet_of(state.position);
  const std::optional<float> surface = world.water_surface(feet);
  const float start_depth = surface ? std::max(*surface - feet.y, 0.0f) : 0.0f;
  if (surface && state.swimming) {
    swim(result, input, *surface, movement, water, world, dt);
  } else {
    walk(result, input, start_depth, movement, water, world, dt);
  }
  finish(result, state, water, world, dt);
  return result;
}

// ---------------------------------------------------------------------------
// [SECTION] Closing phase
// ---------------------------------------------------------------------------

void finish(PlayerState& result, const PlayerState& before, const movement::WaterSettings& water,
            const map::World& world, float dt) {
  const glm::vec3 feet = feet_of(result.position);
  const std::optional<float> surface = world.water_surface(feet);
  result.depth = surface ? std::max(*surface - feet.y, 0.0f) : 0.0f;

  if (surface && feet_of(before.position).y >= *surface && feet.y < *surface) {
    result.splash = glm::length(before.velocity);
  }

  if (result.swimming) {
    result.swimming = surface.has_value();
  } else if (surface && result.depth > water.swim_depth && result.velocity.y <= 0.0f) {
    result.swimming = true;
    result.grounded = false;
  }

  result.jump_timer = std::max(result.jump_timer - dt, 0.0f);
}

// ---------------------------------------------------------------------------
// [SECTION] Swimming
// ---------------------------------------------------------------------------

void swim(PlayerState& result, const MoveInput& input, float surface,
          const movement::MovementSettings& movement, const movement::WaterSettings& water,
          const map::World& world, float dt) {
  const float feet = result.position.y - feet_below_center;
  const float float_line = surface - water.float_depth;

  // Climb out onto a ledge ahead.
  const bool near_top = feet > float_line - 0.4f;
  const bool asks = result.jump_timer > 0.0f || input.rise;
  const bool auto_asks =
      result.jump_timer == 0.0f && !input.rise && water.auto_climb_on_forward && input.keys.forward;
  if ((asks || auto_asks) && near_top && try_climb(result, surface, feet, movement, water, world)) {
    return;
  }

  // Hop out at the surface.
  if (feet > float_line - 0.15f && result.jump_timer > 0.0f) {
    result.velocity.y = water.surface_hop_speed;
    result.jump_timer = 0.0f;
    result.swimming = false;
    result.air_time = movement.coyote_time + 1.0f;
    return;
  }

  // Wishes: the key speeds scaled to swimming, tilted by the pitch.
  const Wish w = wish(input.keys, movement);
  const float scale = quotient(water.swim_speed, movement.run_speed);
  const float fw = w.forward * scale;
  const float rt = w.right * scale;
  float wished_y = -fw * trig::sin(input.pitch);
  if (input.rise) wished_y += water.swim_vertical_speed;
  if (input.dive) wished_y -= water.swim_vertical_speed;
  if (water.buoyancy_speed > 0.0f && std::abs(wished_y) < 0.001f && feet < float_line - 0.05f) {
    wished_y = water.buoyancy_speed;
  }
  const Facing f = facing(result.yaw);
  const glm::vec2 wished = f.forward * (fw * trig::cos(input.pitch)) + f.right * rt;

  // Velocity: steered within the swimming speeds, only dragged beyond them.
  const float rate = quotient(water.swim_speed, std::max(water.swim_accel_time, 0.0001f));
  const float k = clamp01((surface - feet) / full_immersion_depth);
  glm::vec2 vh = horizontal(result.velocity);
  const float speed = glm::length(vh);
  if (speed > water.swim_speed + 0.001f) {
    vh = quotient(vh, drag_divisor(k, speed, water, dt));
  } else {
    vh = toward(vh, wished, rate * dt);
  }
  float vy = result.velocity.y;
  if (std::abs(vy) > water.swim_vertical_speed + 0.001f) {
    vy = quotient(vy, drag_divisor(k, std::abs(vy), water, dt));
  } else {
    vy = toward(vy, wished_y, std::max(rate, water.water_drag) * dt);
  }

  // Swimming lifts the feet no higher than the float line.
  if (vy > 0.0f && feet + vy * dt > float_line) {
    vy = std::max(quotient(float_line - feet, dt), 0.0f);
  }

  const glm::vec3 velocity(vh.x, vy, vh.y);
  const glm::vec3 moved =
      move_capsule(world, result.position, velocity * dt, dt, movement.max_slope_degrees);
  result.position += moved;
  const glm::vec3 after_block = blocked(velocity, moved, dt);
  vh = horizontal(after_block);
  result.grounded = false;

  // The floor: never sink into it; stand up where the water is shallow.
  const float feet_after = result.position.y - feet_below_center;
  if (const std::optional<float> ground =
          probe_ground(world, result.position, 1.17499995f, ground_limit(movement))) {
    const float g = *ground;
    if (g > feet_after) {
      result.position.y = g + feet_below_center;
      vy = std::max(vy, 0.0f);
    }
    if (surface - g < water.swim_depth - 0.1f && feet_after - g < 0.1f) {
      result.position.y = g + feet_below_center;
      result.grounded = true;
      result.swimming = false;
      result.air_time = 0.0f;
      vy = 0.0f;
    }
  }
  result.velocity = {vh.x, vy, vh.y};
}

// ---------------------------------------------------------------------------
// [SECTION] Ledge climbing
// ---------------------------------------------------------------------------

bool try_climb(PlayerState& result, float surface, float feet,
               const movement::MovementSettings& movement, const movement::WaterSettings& water,
               const map::World& world) {
  const glm::vec2 ahead = facing(result.yaw).forward;
  const glm::vec2 search = horizontal(result.position) + ahead * 0.70000005f;

  // The ledge: the first surface straight down from above the highest
  // ledge allowed.
  const float top = surface + water.climb_height;
  const glm::vec3 from(search.x, top + 0.2f, search.y);
  const std::optional<map::RayHit> hit =
      world.cast_ray(from, {0.0f, -1.0f, 0.0f}, 1.0f + water.climb_height);
  if (!hit || !hit->normal) return false;
  const float ledge = from.y - hit->distance;
  if (!(ledge <= top && hit->normal->y >= ground_limit(movement) && ledge >= feet + 0.2f)) {
    return false;
  }

  // Head room over the ledge where the climb ends.
  const glm::vec2 end = search + ahead * 0.15f;
  if (world.ray_hits({end.x, ledge + 0.05f, end.y}, {0.0f, 1.0f, 0.0f}, 1.8f)) return false;

  const glm::vec3 to(end.x, ledge + feet_below_center, end.y);
  const float rise = std::max(to.y - result.position.y, 0.0f);
  const float share =
      clamp01((rise - 0.4f) / std::max(water.float_depth + water.climb_height - 0.4f, 0.1f));
  const float duration =
      std::max(water.climb_time_min + (water.climb_time_max - water.climb_time_min) * share, 0.05f);
  result.climb = Climb{result.position, to, 0.0f, duration};
  result.velocity = glm::vec3(0.0f);
  result.jump_timer = 0.0f;
  return true;
}

void advance_climb(PlayerState& result, const movement::MovementSettings& movement, float dt) {
  Climb& climb = *result.climb;
  const float t = climb.elapsed + dt;
  const float u = clamp01(t / climb.duration);

  // Rise straight up first, then move across at the ledge's height; each
  // part eases in and out.
  const glm::vec3 from = climb.from;
  const glm::vec3 to = climb.to;
  const float rise = to.y - from.y;
  const float run = glm::length(horizontal(to) - horizontal(from));
  const float rising = std::clamp(rise / std::max(rise + run, 0.0001f), 0.2f, 0.9f);
  const auto ease = [](float a) { return a * a * (3.0f - 2.0f * a); };
  glm::vec3 at;
  if (u < rising) {
    const float w = ease(u / rising);
    at = {from.x, from.y * (1.0f - w) + to.y * w, from.z};
  } else {
    const float w = ease((u - rising) / (1.0f - rising));
    at = {from.x * (1.0f - w) + to.x * w, to.y, from.z * (1.0f - w) + to.z * w};
  }
  result.velocity = (at - result.position) / dt;
  result.position = at;
  result.jump_timer = 0.0f;

  if (t < climb.duration) {
    climb.elapsed = t;
    return;
  }
  // Over: standing on the ledge, released forward.
  result.position = to;
  result.climb.reset();
  const Facing f = facing(result.yaw);
  result.velocity = 0.3f * movement.run_speed * glm::vec3(f.forward.x, 0.0f, f.forward.y);
  result.grounded = true;
  result.swimming = false;
  result.air_time = 0.0f;
  result.depth = 0.0f;
}

// ---------------------------------------------------------------------------
// [SECTION] Ground probe and land motion
// ---------------------------------------------------------------------------

float ground_limit(const movement::MovementSettings& movement) {
  return trig::cos(std::min(movement.max_slope_degrees, steepest_ground_degrees) *
                  degrees_to_radians);
}

std::optional<float> probe_ground(const map::World& world, glm::vec3 point, float max_len,
                                  float min_normal_y) {
  constexpr glm::vec3 down(0.0f, -1.0f, 0.0f);
  constexpr float ball_radius = 0.22f;
  if (const std::optional<map::RayHit> ray = world.cast_ray(point, down, max_len);
      ray && ray->normal && ray->normal->y >= min_normal_y) {
    return point.y - ray->distance;
  }
  // A ball finds the ground that a ray misses by a hair (an edge under the
  // centre) and looks past a surface the ray found too steep.
  if (const std::optional<map::BallHit> ball =
          world.cast_ball(point, ball_radius, down, max_len - ball_radius);
      ball && ball->distance > 0.0f && ball->normal.y >= min_normal_y) {
    return point.y - ball->distance - ball_radius;
  }
  return std::nullopt;
}

glm::vec3 blocked(glm::vec3 velocity, glm::vec3 achieved, float dt) {
  const float achieved_speed = glm::length(horizontal(achieved)) / dt;
  if (achieved_speed < glm::length(horizontal(velocity)) - 0.001f) {
    velocity.x = achieved.x / dt;
    velocity.z = achieved.z / dt;
  }
  return velocity;
}

void move_on_land(PlayerState& state, glm::vec3 velocity, bool rush, bool arrives,
                  float start_depth, const movement::MovementSettings& movement,
                  const movement::WaterSettings& water, const map::World& world, float dt) {
  const bool was_grounded = state.grounded;

  // Up and across.
  const float up = std::max(velocity.y * dt, 0.0f);
  const glm::vec3 moved =
      move_capsule(world, state.position, {velocity.x * dt, up, velocity.z * dt}, dt,
                   movement.max_slope_degrees);
  state.position += moved;
  if (up > 0.0f && moved.y < 0.5f * up) velocity.y = 0.0f;  // a ceiling
  velocity = blocked(velocity, moved, dt);
  if (arrives) velocity.x = velocity.z = 0.0f;

  const float down = std::max(-velocity.y * dt, 0.0f);
  std::optional<float> ground;
  if (velocity.y <= 0.0f) {
    // How far below the feet ground still counts.
    float reach = down;
    if (was_grounded && rush) {
      const float slope = trig::tan(movement.max_slope_degrees * degrees_to_radians);
      reach =
          std::max(slope * glm::length(horizontal(velocity)) * dt + movement.step_height, 0.35f);
    } else if (was_grounded) {
      reach = 0.35f;
    } else if (rush) {
      reach = 1.6f;
    }
    ground = probe_ground(world, state.position, feet_below_center + reach, ground_limit(movement));
    if (ground && !(rush || was_grounded ||
                    *ground + 0.001f >= (state.position.y - feet_below_center) - down)) {
      ground.reset();
    }
  }

  if (ground) {
    // Land: the feet onto the ground.
    if (!was_grounded && start_depth > 0.05f) {
      velocity.x *= water.shallow_landing_keep;
      velocity.z *= water.shallow_landing_keep;
    }
    state.position.y = *ground + feet_below_center;
    state.grounded = true;
    state.air_time = 0.0f;
    velocity.y = 0.0f;
    state.velocity = velocity;
    return;
  }

  // Down, then in the air.
  if (down > 0.0f) {
    const glm::vec3 fell =
        move_capsule(world, state.position, {0.0f, -down, 0.0f}, dt, movement.max_slope_degrees);
    state.position += fell;
    if (fell.y > -0.5f * down) velocity.y = std::max(velocity.y, -1.0f);
  }
  if (rush) {
    const float speed = glm::length(horizontal(velocity));
    if (speed > movement.run_speed && speed > 0.0f) {
      velocity.x = velocity.x / speed * movement.run_speed;
      velocity.z = velocity.z / speed * movement.run_speed;
    }
  }
  state.grounded = false;
  state.air_time += dt;
  state.velocity = velocity;
}

bool asks_for_movement(const MoveInput& in) {
  return in.keys.forward || in.keys.back || in.keys.left || in.keys.right || in.jump || in.rise ||
         in.dive || in.rush.has_value();
}

std::optional<ChargeEnd> judge_rush(const Rush& rush, glm::vec3 old_pos, const PlayerState& state,
                                    float dt) {
  const auto flat = [](glm::vec3 a, glm::vec3 b) {
    const float dx = a.x - b.x;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
  };
  const float remaining = std::max(flat(state.position, rush.target) - rush.stop_distance, 0.0f);
  if (remaining <= 0.05f) return ChargeEnd::Arrived;
  if (state.swimming || state.climb) return ChargeEnd::Water;
  if (!state.grounded) return ChargeEnd::Ledge;
  const float still = std::max(flat(old_pos, rush.target) - rush.stop_distance, 0.0f);
  const float expected = std::min(rush.speed, still / dt) * dt * 0.4f;
  if (expected > flat(old_pos, state.position)) return ChargeEnd::Wall;
  return std::nullopt;
}

}  // namespace player
