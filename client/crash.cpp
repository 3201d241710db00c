#include "client/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/platform.hpp"

namespace client {

namespace {

bool installed = false;
// Worked out once at installation, so a crash needs no allocation to find it.
std::string crash_path;

std::string crash_file() {
  if (std::optional<std::filesystem::path> exe = base::platform::executable_path()) {
    if (exe->has_parent_path()) return (exe->parent_path() / "keelbrand-crash.txt").string();
  }
  return "keelbrand-crash.txt";
}

// Writes the report and a backtrace of this thread; only calls that are safe
// inside a signal handler once the path is known.
void write_crash(const char* report, size_t length) {
  // O_NONBLOCK: a pipe without a reader in the report's place must not hold
  // up a program that is ending.
  const int fd = ::open(crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return;
  bool ok = ::write(fd, report, length) >= 0 && ::write(fd, "\n\n", 2) >= 0;
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  if (ok) ::backtrace_symbols_fd(frames, count, fd);
  ::close(fd);
}

void on_signal(int signal) {
  const char* name = signal == SIGSEGV ? "segmentation fault"
                     : signal == SIGABRT ? "aborted"
                     : signal == SIGFPE  ? "arithmetic fault"
                     : signal == SIGILL  ? "illegal instruction"
                     : signal == SIGBUS  ? "bus error"
                                         : "fatal signal";
  char report[96];
  const int n = std::snprintf(report, sizeof report, "fatal signal %d: %s", signal, name);
  write_crash(report, n > 0 ? static_cast<size_t>(n) : 0);
  // The default action still reports and ends the program as usual.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void on_terminate() {
  std::string report = "terminate called without an exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      report = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
      report = "uncaught exception of unknown type";
    }
  }
  write_crash(report.data(), report.size());
  std::fprintf(stderr, "%s\n", report.c_str());
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

void install_crash_log() {
  if (installed) return;
  installed = true;
  crash_path = crash_file();
  for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) std::signal(signal, on_signal);
  std::set_terminate(on_terminate);
}

void fatal(std::string_view message, std::source_location where) {
  const std::string report =
      fmt::format("fatal error at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), message);
  if (installed) write_crash(report.data(), report.size());
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  // The crash file is written: end without a second report from the signal.
  std::_Exit(101);
}

}  // namespace client
