#pragma once
// The few operating-system facilities the programs need beyond the standard
// library. A Windows build swaps only platform_posix.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace base::platform {

// The running executable's path, or none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The file's modification time, or none when its metadata cannot be read
// (missing, no permission). Only equality between two readings means anything.
std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path);

// This process's id.
uint32_t process_id();

// The calling thread's stack, one frame a line, innermost first. Names show
// only for symbols the executable exports (link it with -rdynamic).
std::string backtrace();

// Monotonic clock in nanoseconds; never goes back.
uint64_t monotonic_ns();

// Sleeps at least `ns` nanoseconds.
void sleep_ns(uint64_t ns);

// A processor hint for busy-wait loops.
void spin_pause();

}  // namespace base::platform
