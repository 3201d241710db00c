#pragma once
// Hot-reloaded configuration files (LiveConfig) and the one record that
// belongs to no other module: the graphics settings of "graphics.toml".
//
// Each file is read at start and again whenever its modification time
// changes or it appears or vanishes. A file that is missing or does not read
// keeps the value in force and says so in its status text, which the debug
// window shows; nothing here stops the program or prints.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "base/platform.hpp"
#include "base/watched.hpp"

namespace client {

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

// Where the client finds the configuration file `name` ("config/<name>"
// under the working folder, else beside the executable). Applied once per
// file, at creation.
std::filesystem::path config_file(std::string_view name);

// ---------------------------------------------------------------------------
// LiveConfig
// ---------------------------------------------------------------------------

// The status texts: "no {name}, using defaults", "bad {name}, kept previous
// values: {error}", "{verb} {name}".
std::string config_missing_status(std::string_view name);
std::string config_bad_status(std::string_view name, std::string_view error);
std::string config_loaded_status(std::string_view verb, std::string_view name);

template <class T>
struct LiveConfig {
  using Parse = std::function<tl::expected<T, std::string>(std::string_view)>;

  std::filesystem::path path;
  std::string name;    // the file's name, as the status texts show it
  std::string status;  // empty until the first load
  Parse parse;
  std::optional<std::filesystem::file_time_type> modified;  // at the last load
  T value{};

  // A file found by the folder rule, loaded at once with the verb "loaded".
  static LiveConfig open(std::string name, Parse parse, T value = T{}) {
    // The path first: the order in which arguments are evaluated is unspecified,
    // and `name` may already have been moved from when a later one is.
    std::filesystem::path path = config_file(name);
    return open_at(std::move(path), std::move(name), std::move(parse), std::move(value));
  }
  static LiveConfig open_at(std::filesystem::path path, std::string name, Parse parse, T value = T{}) {
    LiveConfig config{.path = std::move(path),
                      .name = std::move(name),
                      .status = {},
                      .parse = std::move(parse),
                      .modified = std::nullopt,
                      .value = std::move(value)};
    config.load("loaded");
    return config;
  }

  // Reads the file now. The time is taken before the text, so a file that is
  // bad or unreadable is not read again until it changes.
  void load(std::string_view verb) {
    modified = base::platform::modified(path);
    tl::expected<std::string, base::TextFault> text = base::read_text(path);
    if (!text) {
      status = text.error() == base::TextFault::Unreadable
                   ? config_missing_status(name)
                   : config_bad_status(name, base::to_text(text.error()));
      return;
    }
    tl::expected<T, std::string> parsed = parse(*text);
    if (!parsed) {
      status = config_bad_status(name, parsed.error());
      return;
    }
    value = std::move(*parsed);
    status = config_loaded_status(verb, name);
  }

  // The periodic test: reloads with the verb "reloaded" when the file's time
  // differs from the one recorded, when it appeared, or when it vanished.
  // True when the file was read again.
  bool check() {
    const std::optional<std::filesystem::file_time_type> now = base::platform::modified(path);
    if (now ? modified != now : modified.has_value()) {
      load("reloaded");
      return true;
    }
    return false;
  }

  // A value that did not come from the file (the server's settings): the
  // recorded time stays, so the file is not re-read until it changes.
  void replace(T new_value, std::string new_status) {
    value = std::move(new_value);
    status = std::move(new_status);
  }
};


// ---------------------------------------------------------------------------
// Graphics settings
// ---------------------------------------------------------------------------

// The top level of "graphics.toml".
struct GraphicsSettings {
  uint32_t fps_foreground = 200;  // visible and focused; 0 = no limit
  uint32_t fps_background = 30;   // visible without focus; hidden: the update rate (0 = 30, at most 60)
  bool vsync = false;

  // Every key optional; other keys ignored; a wrong type or range is an error.
  static tl::expected<GraphicsSettings, std::string> from_toml(std::string_view text);

  bool operator==(const GraphicsSettings&) const = default;
};

}  // namespace client
