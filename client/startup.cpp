/*
 * Turns environment text into the client's start values, falling back to a default, or to the
 * spawn's yaw for the camera, when the text can't be read. Values come in through the lookup,
 * numbers go through one strict parser, and angles turn from degrees to radians. The spawn has to
 * be read before the camera yaw, which is added to the spawn's own.
 */
#include "client/startup.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "base/utf8.hpp"

namespace client {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A std::string can't be built from a null pointer, so unset is told apart here; a variable
    // set to nothing still gives an empty string.
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> env_text(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || !base::valid_utf8(*value)) return std::nullopt;
  return value;
}

namespace {

template <class T>
std::optional<T> parse_number(std::string_view text) {
  // from_chars takes no leading plus; a sign after it is still refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so without the end check "1.5x" would
  // read as 1.5. It also accepts "inf" and "nan", which the last test refuses.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) { return parse_number<float>(text); }
std::optional<double> parse_f64(std::string_view text) { return parse_number<double>(text); }

namespace {

constexpr float degrees_to_radians = std::numbers::pi_v<float> / 180.0f;

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

Spawn parse_spawn(const std::optional<std::string>& value) {
  if (!value) return {};
  std::vector<float> numbers;
  std::string_view rest = *value;
  for (;;) {
    const size_t comma = rest.find(',');
    // A skipped part leaves no gap: "1,x,2,3" gives the position numbers 1, 2, 3 and no yaw.
    if (std::optional<float> n = parse_f32(trim(rest.substr(0, comma)))) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (numbers.size() < 3) return {};
  Spawn spawn;
  spawn.position = {numbers[0], numbers[1] + 1.175f, numbers[2]};
  spawn.yaw = numbers.size() > 3 ? numbers[3] * degrees_to_radians : 0.0f;
  return spawn;
}

float start_yaw(float spawn_yaw, const std::optional<std::string>& cam_yaw) {
  if (cam_yaw) {
    if (std::optional<float> degrees = parse_f32(*cam_yaw)) {
      const float yaw = *degrees * degrees_to_radians + spawn_yaw;
      if (std::isfinite(yaw)) return yaw;
    }
  }
  return spawn_yaw;
}

float start_pitch(const std::optional<std::string>& pitch) {
  if (pitch) {
    if (std::optional<float> degrees = parse_f32(*pitch)) {
      // -20 gives about -0.349 rad; 90 would give 1.571 and is held at 1.45.
      return std::clamp(*degrees * degrees_to_radians, min_pitch, max_pitch);
    }
  }
  return start_pitch_default;
}

StartVars read_start_vars(const EnvLookup& env) {
  StartVars vars;
  vars.spawn = parse_spawn(env_text(env, "KEELBRAND_SPAWN"));
  vars.shot = env("KEELBRAND_SHOT");
  // Asks the lookup directly, not env_text, so a value that isn't valid UTF-8 still counts as set.
  vars.offline = env("KEELBRAND_OFFLINE").has_value() ||
                 (vars.shot.has_value() && !env("KEELBRAND_ONLINE").has_value());
  vars.yaw = start_yaw(vars.spawn.yaw, env_text(env, "KEELBRAND_CAM_YAW"));
  vars.pitch = start_pitch(env_text(env, "KEELBRAND_PITCH"));
  return vars;
}

}  // namespace client
