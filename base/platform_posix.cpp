#include "base/platform.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

namespace {

// A name for a new file beside `target`, hidden and unlikely to be taken; the
// caller creates it exclusively and asks again when it is. The target's name
// is shortened so that the whole stays within the system's limit of a name.
std::filesystem::path beside(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::string name = target.filename().string().substr(0, 64);
  const uint64_t stamp = monotonic_ns() ^ (uint64_t{++counter} << 48) ^ attempt;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%u.%llx", static_cast<unsigned>(::getpid()),
                static_cast<unsigned long long>(stamp));
  return target.parent_path() / ("." + name + suffix);
}

tl::expected<void, std::string> fault(int error) { return tl::unexpected(std::string(std::strerror(error))); }

}  // namespace

tl::expected<void, std::string> write_regular(const std::filesystem::path& path, std::string_view bytes) {
  // Look first, so that nothing is written for a name that can't take it.
  std::filesystem::path target = path;
  mode_t mode = 0644;  // the process's umask still applies to a new file
  bool replacing = false;
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    if (S_ISDIR(before.st_mode)) return fault(EISDIR);
    if (!S_ISREG(before.st_mode)) return tl::unexpected(std::string("not a regular file"));
    // A link keeps pointing where it did: the file it leads to is replaced.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    mode = before.st_mode & 07777;
    replacing = true;
  }

  std::filesystem::path temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = beside(target, attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0 && errno != EEXIST) return fault(errno);
  }
  if (fd < 0) return fault(EEXIST);
  // The umask may have narrowed the mode of the file being replaced.
  if (replacing) ::fchmod(fd, mode);

  int error = 0;
  size_t put = 0;
  while (error == 0 && put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else if (n == 0) error = EIO;
    else put += static_cast<size_t>(n);
  }
  // Some file systems report a lack of space only when the file is closed.
  if (::close(fd) != 0 && error == 0) error = errno;
  // A folder put in the file's place since the look is not replaced: rename
  // refuses to put a file over a folder.
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return fault(error);
  }
  return {};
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
