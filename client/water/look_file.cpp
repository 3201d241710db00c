/*
 * Turns "water.toml" text into a water look: the text is parsed, its `look` entry found, and that
 * table read key by key into a default-built struct. Failures travel back as values in the return
 * type, so a caller gets either a complete look or an error, never a half-filled one.
 */
#include "client/water/look_file.hpp"

namespace client {

namespace tr = toml_reader;

namespace {

tr::Read<float> number(const toml::node& value) { return tr::read_finite_f32(value); }

tr::Read<glm::vec3> three_numbers(const toml::node& value) {
  tr::Read<std::array<float, 3>> xs = tr::read_fixed<float, 3>(value, number);
  // The element reader's error is passed on as it is.
  if (!xs) return tl::unexpected(std::move(xs.error()));
  return glm::vec3((*xs)[0], (*xs)[1], (*xs)[2]);
}

}  // namespace

tr::Read<engine::WaterLook> water_look_from_toml(const toml::node& table) {
  engine::WaterLook look;
  // Pairs each key with the member it fills and a reader for its type. A member added to the
  // struct needs a line here too, or its key is skipped and the default stays.
  tr::Done done = tr::Record(table, "struct WaterLook")
                      .table_only()
                      .field("absorption", look.absorption, three_numbers)
                      .field("scatter_color", look.scatter_color, three_numbers)
                      .field("refraction_strength", look.refraction_strength, number)
                      .field("wave_strength", look.wave_strength, number)
                      .field("wave_size", look.wave_size, number)
                      .field("wave_speed", look.wave_speed, number)
                      .field("detail_strength", look.detail_strength, number)
                      .field("gust_strength", look.gust_strength, number)
                      .field("foam_width", look.foam_width, number)
                      .field("foam_strength", look.foam_strength, number)
                      .field("sun_specular", look.sun_specular, number)
                      .field("underwater_fog", look.underwater_fog, number)
                      .field("ripple_strength", look.ripple_strength, number)
                      .field("ripple_speed", look.ripple_speed, number)
                      .field("ripple_fade", look.ripple_fade, number)
                      .field("splash_amount", look.splash_amount, number)
                      .field("wake_strength", look.wake_strength, number)
                      .field("wake_length", look.wake_length, number)
                      .field("wake_fade", look.wake_fade, number)
                      .read();
  if (!done) return tl::unexpected(std::move(done.error()));
  return look;
}

tl::expected<engine::WaterLook, std::string> parse_look(std::string_view text) {
  // The return type is spelled out because the two returns below have different types.
  return tr::read_text<engine::WaterLook>(text, [](const toml::node& root) -> tr::Read<engine::WaterLook> {
    // The root of a TOML document is a table, so as_table() is used without a null check.
    const toml::node* look = root.as_table()->get("look");
    if (!look) return engine::WaterLook{};
    // A `look` key that holds something other than a table still comes here, instead of being
    // treated as absent.
    return water_look_from_toml(*look);
  });
}

}  // namespace client
