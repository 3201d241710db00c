/*
 * Implements the platform calls with POSIX functions, reading the executable's path from Linux's
 * /proc and resuming interrupted sleeps.
 */
#include "server/platform.hpp"

#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace server::platform {

std::optional<std::filesystem::path> executable_path() {
  std::array<char, 4096> buf{};
  // readlink adds no terminating zero, so n alone gives the length; a result of zero or less
  // becomes nullopt.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n)));
}

uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_ns(uint64_t ns) {
  timespec req{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  // An interrupting signal leaves the unslept time in rem, so the retry sleeps only the remainder.
  timespec rem{};
  while (::nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace server::platform
