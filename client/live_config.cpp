#include "client/live_config.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "client/platform.hpp"
#include "game/toml_reader.hpp"
#include "game/wire.hpp"

namespace client {

namespace fs = std::filesystem;

fs::path config_file(std::string_view name, const std::optional<fs::path>& executable_folder) {
  const fs::path relative = fs::path("config") / fs::path(name);
  std::error_code error;
  if (fs::exists(relative, error)) return relative;
  if (executable_folder) return *executable_folder / "config" / fs::path(name);
  return relative;
}

fs::path config_file(std::string_view name) { return config_file(name, platform::executable_folder()); }

std::optional<fs::file_time_type> modified_time(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !wire::valid_utf8(text)) return std::nullopt;
  return text;
}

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
        GraphicsSettings settings;
        toml_reader::Done done = toml_reader::Record(root, "struct GraphicsSettings")
                                     .field("fps_foreground", settings.fps_foreground)
                                     .field("fps_background", settings.fps_background)
                                     .field("vsync", settings.vsync)
                                     .read();
        if (!done) return tl::unexpected(std::move(done.error()));
        return settings;
      });
}

}  // namespace client
