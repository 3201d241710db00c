#pragma once
// The water look as the client reads it: the `look` table of "water.toml".
// The same file holds the swimming settings as top-level keys, which the
// movement reader takes and this one skips.

#include <string>
#include <string_view>

#include <tl/expected.hpp>
#include <toml++/toml.h>

#include "engine/water_look.hpp"
#include "base/toml_reader.hpp"

namespace client {

// One `look` table: named fields set, absent ones keep their defaults, other
// keys are skipped. Numbers are floats or integers and must be finite; the
// two colours are arrays of exactly three numbers.
toml_reader::Read<engine::WaterLook> water_look_from_toml(const toml::node& table);

// The look of a whole "water.toml" text: the defaults when it has no `look`
// table, else that table read; or the reader's error text.
tl::expected<engine::WaterLook, std::string> parse_look(std::string_view text);

}  // namespace client
