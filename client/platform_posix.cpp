/*
 * Asks the running process about itself: the executable's folder comes from the /proc/self/exe
 * link, the call stack from the C library's backtrace functions.
 */
#include "client/platform.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <system_error>

namespace client::platform {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string backtrace_text() {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  std::string text;
  char** names = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    text += names ? names[i] : "?";
    text += '\n';
  }
  // The names share one allocated block, so a single free releases them; free accepts null too.
  std::free(names);
  return text;
}

}  // namespace client::platform
