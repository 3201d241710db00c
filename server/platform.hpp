#pragma once
// The few operating-system facilities the server needs beyond the standard
// library. A Windows build swaps only platform_posix.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace server::platform {

// The running executable's path, or none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// Monotonic clock in nanoseconds; never goes back.
uint64_t monotonic_ns();

// Sleeps at least `ns` nanoseconds.
void sleep_ns(uint64_t ns);

// A processor hint for busy-wait loops.
void spin_pause();

}  // namespace server::platform
