#pragma once

namespace client {

// The game version sent in the hello; the server refuses any other.
inline constexpr unsigned game_version = 11;

}  // namespace client
