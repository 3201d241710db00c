#include "base/platform.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

tl::expected<int, OpenFault> open_regular(const std::filesystem::path& path) {
  // Look before opening, so a device is never even opened; then check the
  // opened file itself, which may have been swapped in between.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || S_ISDIR(before.st_mode)) return tl::unexpected(OpenFault::Unreadable);
  if (!S_ISREG(before.st_mode)) return tl::unexpected(OpenFault::NotRegular);
  // O_NONBLOCK: opening a pipe swapped in since the look returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return tl::unexpected(OpenFault::Unreadable);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return tl::unexpected(S_ISDIR(opened.st_mode) ? OpenFault::Unreadable : OpenFault::NotRegular);
  }
  // Reads of a regular file never wait; blocking mode only keeps every
  // reader's error handling the usual one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

tl::expected<std::string, OpenFault> read_regular(const std::filesystem::path& path, size_t limit) {
  const tl::expected<int, OpenFault> fd = open_regular(path);
  if (!fd) return tl::unexpected(fd.error());
  std::string text(limit, '\0');
  size_t got = 0;
  bool failed = false;
  while (got < limit) {
    const ssize_t n = ::read(*fd, text.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(*fd);
  if (failed) return tl::unexpected(OpenFault::Unreadable);
  text.resize(got);
  return text;
}

void close(int fd) { ::close(fd); }

std::optional<uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<size_t> read_at(int fd, uint64_t offset, std::span<char> bytes) {
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

tl::expected<int, std::string> create_regular(const std::filesystem::path& path) {
  constexpr std::string_view not_regular = "not a regular file";
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    if (S_ISDIR(before.st_mode)) return tl::unexpected(std::strerror(EISDIR));
    if (!S_ISREG(before.st_mode)) return tl::unexpected(std::string(not_regular));
  }
  // O_NONBLOCK: a pipe swapped in since the look, with no reader, fails at
  // once instead of waiting for one. No O_TRUNC until the file is known.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return tl::unexpected(errno == ENXIO ? std::string(not_regular) : std::strerror(errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return tl::unexpected(std::string(not_regular));
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(std::strerror(error));
  }
  // Writes to a regular file never wait; blocking mode only keeps every
  // writer's error handling the usual one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool write_regular(const std::filesystem::path& path, std::string_view text) {
  const tl::expected<int, std::string> fd = create_regular(path);
  if (!fd) return false;
  bool ok = true;
  size_t put = 0;
  while (ok && put < text.size()) {
    const ssize_t n = ::write(*fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else put += static_cast<size_t>(n);
  }
  ok = ::close(*fd) == 0 && ok;
  return ok;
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
