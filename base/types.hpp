#pragma once
// The plain types every library passes around, defined once.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace base {

// A message, a packet or a file's contents.
using Bytes = std::vector<uint8_t>;

// Elapsed time and clock readings, in whole nanoseconds so that sums of steps
// never drift.
using Duration = std::chrono::nanoseconds;

// A 32-byte secret key: the connect key shared by client and server, and the
// keys of one connection.
using Key = std::array<uint8_t, 32>;

// Time since 1970-01-01 00:00:00 UTC by the system clock; zero when the clock
// is set earlier than that.
Duration unix_now();

}  // namespace base
