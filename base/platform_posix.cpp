#include "base/platform.hpp"

#include <execinfo.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace base::platform {

std::optional<std::filesystem::path> executable_path() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n)));
}

std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

uint32_t process_id() {
  return static_cast<uint32_t>(::getpid());
}

std::string backtrace() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  if (n <= 0) return {};
  const std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames.data(), n),
                                                           &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (names) {
      out += names.get()[i];
    } else {
      char address[2 + 2 * sizeof(void*) + 1];
      std::snprintf(address, sizeof address, "%p", frames[static_cast<size_t>(i)]);
      out += address;
    }
    out += '\n';
  }
  return out;
}

uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_ns(uint64_t ns) {
  timespec req{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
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

}  // namespace base::platform
