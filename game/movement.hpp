#pragma once
// Tuning of the movement step: walking, jumping and slopes (MovementSettings,
// "movement.toml") and wading, swimming and ledge climbing (WaterSettings,
// "water.toml"). Both are plain values: the movement step reads their fields
// directly, the server compares re-read files with the values in force and
// sends them to the players in their byte form.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/wire.hpp"

namespace movement {

struct MovementSettings {
  float run_speed = 7.0f;           // m/s forward (straight or diagonal); also ground acceleration
  float strafe_speed = 7.0f;        // m/s when only sideways keys point the way
  float backpedal_speed = 4.5f;     // m/s backward (straight or diagonal)
  float accel_time = 0.08f;         // s to reach run_speed while a move is wished
  float decel_time = 0.05f;         // s to stop from run_speed when no move is wished
  float jump_height = 1.5f;         // m
  float gravity = 21.0f;            // m/s^2 in the air
  float air_control = 0.2f;         // factor on the horizontal acceleration in the air
  float coyote_time = 0.1f;         // s a jump is still allowed after leaving the ground
  float jump_buffer = 0.1f;         // s a jump press waits for a chance to jump
  float step_height = 0.4f;         // m added to the ground probe while a grounded player rushes
  float max_slope_degrees = 45.0f;  // steepest slope climbed (and, capped, counted as ground)
  float dash_distance = 15.0f;      // m; read and sent, unused
  float dash_duration = 0.3f;       // s; read and sent, unused

  // Reads a whole "movement.toml": missing keys keep their defaults, unknown
  // keys and tables are ignored. The error is the reader's text, placed in
  // the file.
  static tl::expected<MovementSettings, std::string> from_toml(std::string_view text);

  void encode(wire::Writer& w) const;  // 56 bytes
  static MovementSettings decode(wire::Reader& r);

  bool operator==(const MovementSettings&) const = default;
};

struct WaterSettings {
  float swim_speed = 4.5f;             // m/s forward; scales the key speeds in water
  float swim_vertical_speed = 3.0f;    // m/s while rise or dive is held
  float swim_accel_time = 0.25f;       // s to reach swim_speed
  float swim_depth = 1.3f;             // m of water at the feet where swimming starts
  float float_depth = 1.4f;            // m below the surface where a swimmer's feet float
  float wade_speed_factor = 0.55f;     // share of the speed left at swim_depth when wading
  float water_drag = 14.0f;            // m/s^2, least rate of a swimmer's vertical change
  float drag_linear = 1.5f;            // 1/s
  float drag_quadratic = 0.55f;        // 1/m
  float shallow_landing_keep = 0.6f;   // share of horizontal speed kept landing in shallow water
  float surface_hop_speed = 3.5f;      // m/s upward, jumping out at the surface
  float buoyancy_speed = 0.0f;         // m/s a sinking swimmer rises at; 0 turns buoyancy off
  float climb_height = 1.0f;           // m above the surface a ledge may be to climb it
  float climb_time_min = 0.3f;         // s, lowest ledge climb
  float climb_time_max = 0.55f;        // s, highest ledge climb
  bool auto_climb_on_forward = false;  // swimming forward into a ledge climbs it

  // Reads a whole "water.toml"; its `look` table and any other table are
  // ignored here.
  static tl::expected<WaterSettings, std::string> from_toml(std::string_view text);

  void encode(wire::Writer& w) const;  // 61 bytes
  static WaterSettings decode(wire::Reader& r);

  bool operator==(const WaterSettings&) const = default;
};

// The settings with every value that is not finite set to 0, as the movement
// step uses them.
MovementSettings zero_non_finite(MovementSettings s);
WaterSettings zero_non_finite(WaterSettings s);

}  // namespace movement
