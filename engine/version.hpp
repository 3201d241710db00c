#pragma once

namespace engine {

// Shown in the debug window's title line.
inline constexpr const char* name = "Keelbrand engine";

}  // namespace engine
