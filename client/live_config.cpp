/*
 * Supplies LiveConfig with its file paths and status texts, and reads graphics settings from TOML
 * text. LiveConfig stores the texts; the settings reader matches its Parse signature, giving
 * either a whole record or an error string.
 */
#include "client/live_config.hpp"

#include <fmt/format.h>

#include "base/config_path.hpp"
#include "base/toml_reader.hpp"

namespace client {

namespace fs = std::filesystem;

fs::path config_file(std::string_view name) { return base::Folders::of_process().config(name); }

std::string config_missing_status(std::string_view name) {
  return fmt::format("no {}, using defaults", name);
}
std::string config_bad_status(std::string_view name, std::string_view error) {
  return fmt::format("bad {}, kept previous values: {}", name, error);
}
std::string config_loaded_status(std::string_view verb, std::string_view name) {
  return fmt::format("{} {}", verb, name);
}

tl::expected<GraphicsSettings, std::string> GraphicsSettings::from_toml(std::string_view text) {
  return toml_reader::read_text<GraphicsSettings>(
      text, [](const toml::node& root) -> toml_reader::Read<GraphicsSettings> {
        // Starts from the struct's defaults, so a key that is absent keeps its default, such as
        // 200 for fps_foreground.
        GraphicsSettings settings;
        toml_reader::Done done = toml_reader::Record(root, "struct GraphicsSettings")
                                     .field("fps_foreground", settings.fps_foreground)
                                     .field("fps_background", settings.fps_background)
                                     .field("vsync", settings.vsync)
                                     .read();
        // Drops the partly filled record, so a caller sees all the fields or none.
        if (!done) return tl::unexpected(std::move(done.error()));
        return settings;
      });
}

}  // namespace client
