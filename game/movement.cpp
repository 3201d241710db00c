#include "game/movement.hpp"

#include <cmath>
#include <iterator>

#include "base/toml_reader.hpp"

namespace movement {
namespace {

// Each float field once, in field order: the file keys, the byte form and the
// reading all follow this list.
template <class Settings>
struct FloatField {
  std::string_view key;
  float Settings::*member;
};

constexpr FloatField<MovementSettings> movement_floats[] = {
    {"run_speed", &MovementSettings::run_speed},
    {"strafe_speed", &MovementSettings::strafe_speed},
    {"backpedal_speed", &MovementSettings::backpedal_speed},
    {"accel_time", &MovementSettings::accel_time},
    {"decel_time", &MovementSettings::decel_time},
    {"jump_height", &MovementSettings::jump_height},
    {"gravity", &MovementSettings::gravity},
    {"air_control", &MovementSettings::air_control},
    {"coyote_time", &MovementSettings::coyote_time},
    {"jump_buffer", &MovementSettings::jump_buffer},
    {"step_height", &MovementSettings::step_height},
    {"max_slope_degrees", &MovementSettings::max_slope_degrees},
    {"dash_distance", &MovementSettings::dash_distance},
    {"dash_duration", &MovementSettings::dash_duration},
};

constexpr FloatField<WaterSettings> water_floats[] = {
    {"swim_speed", &WaterSettings::swim_speed},
    {"swim_vertical_speed", &WaterSettings::swim_vertical_speed},
    {"swim_accel_time", &WaterSettings::swim_accel_time},
    {"swim_depth", &WaterSettings::swim_depth},
    {"float_depth", &WaterSettings::float_depth},
    {"wade_speed_factor", &WaterSettings::wade_speed_factor},
    {"water_drag", &WaterSettings::water_drag},
    {"drag_linear", &WaterSettings::drag_linear},
    {"drag_quadratic", &WaterSettings::drag_quadratic},
    {"shallow_landing_keep", &WaterSettings::shallow_landing_keep},
    {"surface_hop_speed", &WaterSettings::surface_hop_speed},
    {"buoyancy_speed", &WaterSettings::buoyancy_speed},
    {"climb_height", &WaterSettings::climb_height},
    {"climb_time_min", &WaterSettings::climb_time_min},
    {"climb_time_max", &WaterSettings::climb_time_max},
};

// Every float field of a record is in its list: a field added to the record
// but not to the list would be missed by the file, the byte form and the
// step's sanitising alike.
static_assert(sizeof(MovementSettings) == std::size(movement_floats) * sizeof(float));
static_assert(sizeof(WaterSettings) == (std::size(water_floats) + 1) * sizeof(float));  // + the flag

// The float fields of a record. Not-a-number and infinite values are refused:
// they would poison every player's position, and a NaN never compares equal,
// so the server would take every re-read of the file for a change.
template <class Settings, size_t N>
toml_reader::Record& float_fields(toml_reader::Record& record, Settings& s, const FloatField<Settings> (&fields)[N]) {
  for (const FloatField<Settings>& f : fields) record.field(f.key, s.*f.member, toml_reader::read_finite_f32);
  return record;
}

template <class Settings, size_t N>
void encode_floats(wire::Writer& w, const Settings& s, const FloatField<Settings> (&fields)[N]) {
  for (const FloatField<Settings>& f : fields) w.f32(s.*f.member);
}

template <class Settings, size_t N>
void decode_floats(wire::Reader& r, Settings& s, const FloatField<Settings> (&fields)[N]) {
  for (const FloatField<Settings>& f : fields) s.*f.member = r.f32();
}

}  // namespace

tl::expected<MovementSettings, std::string> MovementSettings::from_toml(std::string_view text) {
  return toml_reader::read_text<MovementSettings>(text, [](const toml::node& root) {
    MovementSettings s;
    toml_reader::Record record(root, "struct MovementSettings");
    return float_fields(record, s, movement_floats).read().map([&] { return s; });
  });
}

void MovementSettings::encode(wire::Writer& w) const { encode_floats(w, *this, movement_floats); }

MovementSettings MovementSettings::decode(wire::Reader& r) {
  MovementSettings s;
  decode_floats(r, s, movement_floats);
  return r.ok() ? s : MovementSettings{};
}

tl::expected<WaterSettings, std::string> WaterSettings::from_toml(std::string_view text) {
  return toml_reader::read_text<WaterSettings>(text, [](const toml::node& root) {
    WaterSettings s;
    toml_reader::Record record(root, "struct WaterSettings");
    float_fields(record, s, water_floats).field("auto_climb_on_forward", s.auto_climb_on_forward);
    return record.read().map([&] { return s; });
  });
}

void WaterSettings::encode(wire::Writer& w) const {
  encode_floats(w, *this, water_floats);
  w.boolean(auto_climb_on_forward);
}

WaterSettings WaterSettings::decode(wire::Reader& r) {
  WaterSettings s;
  decode_floats(r, s, water_floats);
  s.auto_climb_on_forward = r.boolean();
  return r.ok() ? s : WaterSettings{};
}

MovementSettings zero_non_finite(MovementSettings s) {
  for (const auto& f : movement_floats) {
    if (!std::isfinite(s.*f.member)) s.*f.member = 0.0f;
  }
  return s;
}

WaterSettings zero_non_finite(WaterSettings s) {
  for (const auto& f : water_floats) {
    if (!std::isfinite(s.*f.member)) s.*f.member = 0.0f;
  }
  return s;
}

}  // namespace movement
