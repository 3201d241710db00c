#pragma once
// The start-up variables of the client: spawn point, camera yaw and pitch,
// offline play and the scripted capture. Pure readings of the values; the
// environment is read through a lookup passed in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

namespace client {

// A variable's raw value, or none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// The value when set and valid UTF-8; anything else counts as unset.
std::optional<std::string> env_text(const EnvLookup& env, const char* name);

// A decimal number as it stands (no blanks around it, an optional sign, an
// optional exponent). Values that are not finite count as unreadable, so no
// variable can bring a NaN or an infinity into the game.
std::optional<float> parse_f32(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

// The camera's pitch range, radians; positive looks down from above.
inline constexpr float min_pitch = -1.2f;
inline constexpr float max_pitch = 1.45f;
inline constexpr float start_pitch_default = 0.35f;

struct Spawn {
  glm::vec3 position{0.0f, 1.175f, 0.0f};  // capsule centre
  float yaw = 0.0f;                        // radians
};

// KEELBRAND_SPAWN: "x, y, z" or "x, y, z, yaw degrees", y being the feet
// height; parts that are not numbers are skipped; fewer than three numbers
// give the default spawn.
Spawn parse_spawn(const std::optional<std::string>& value);

// Camera yaw: the spawn yaw plus KEELBRAND_CAM_YAW degrees when it reads.
float start_yaw(float spawn_yaw, const std::optional<std::string>& cam_yaw);
// Camera pitch: KEELBRAND_PITCH degrees when it reads, kept within the
// camera's range, else 0.35 rad.
float start_pitch(const std::optional<std::string>& pitch);

struct StartVars {
  Spawn spawn;
  float yaw = 0.0f;
  float pitch = start_pitch_default;
  bool offline = false;
  std::optional<std::string> shot;  // the pending capture's path
};

// Offline when KEELBRAND_OFFLINE is set, or KEELBRAND_SHOT is set without
// KEELBRAND_ONLINE; only presence counts.
StartVars read_start_vars(const EnvLookup& env);

}  // namespace client
