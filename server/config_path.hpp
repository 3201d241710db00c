#pragma once
#include <filesystem>
#include <string_view>

namespace server {

// Where the configuration file `name` is read: "config/<name>" under the
// working folder when that entry exists, else the "config" folder beside the
// executable (returned untested: a missing file there is the caller's
// missing file).
std::filesystem::path config_path(std::string_view name);

// The same rule with the executable's folder passed in, for tests.
std::filesystem::path config_path(std::string_view name,
                                  const std::filesystem::path* executable);

}  // namespace server
