#pragma once
// The few operating-system facilities the programs need beyond the standard
// library. A Windows build swaps only platform_posix.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace base::platform {

// The running executable's path, or none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The file's modification time, or none when its metadata cannot be read
// (missing, no permission). Only equality between two readings means anything.
std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path);

// Why a file was not opened for reading.
enum class OpenFault : uint8_t {
  Unreadable,  // missing, a folder, no permission, or an error while reading
  NotRegular,  // a named pipe, a device, a socket: no file of fixed contents
};

// The file opened for reading when it is a regular file (links followed),
// as a descriptor the caller closes. Nothing waits: a named pipe without a
// writer would block an ordinary open, and a device such as /dev/zero never
// ends, so anything else is refused before a byte is read from it.
tl::expected<int, OpenFault> open_regular(const std::filesystem::path& path);

// At most `limit` bytes from the start of a regular file (see open_regular).
// A file longer than `limit` gives its first `limit` bytes: a caller that
// refuses large files asks for one byte more than it takes.
tl::expected<std::string, OpenFault> read_regular(const std::filesystem::path& path, size_t limit);

// Closes a descriptor from open_regular.
void close(int fd);

// The size in bytes of the open file, or none when it cannot be told.
std::optional<uint64_t> file_size(int fd);

// Reads into `bytes` from `offset` on in the open file, leaving the
// descriptor's position alone: how many bytes were read, fewer only at the
// file's end, or none when reading fails.
std::optional<size_t> read_at(int fd, uint64_t offset, std::span<char> bytes);

// Writes `bytes` as the whole contents of the file at `path`: a regular
// file (links followed) is replaced, an absent one created. The bytes go to a
// new file beside it that is renamed over the name only once all of them are
// written, so a failed write (a full disk) leaves what was there before and no
// part of the new contents. Anything but a regular file in its place (a pipe,
// a device, a folder) is refused and left alone, and nothing waits on it. On
// failure, the reason in the system's words ("No space left on device") or
// "not a regular file".
tl::expected<void, std::string> write_regular(const std::filesystem::path& path, std::string_view bytes);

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
