#pragma once
// A guard for tests of readers that must never wait on a named pipe: the
// reading runs on a thread of its own, and a case that would block fails
// instead of hanging the test program.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <fcntl.h>
#include <unistd.h>

namespace test_support {

// Runs `use` and says whether it came back within 30 s (long enough for any
// loaded machine; a wait on the pipe never ends). When it did
// not, it is stuck opening `pipe` (for reading or for writing): both ends are
// opened without waiting, which sets it free, and false comes back.
inline bool returns_promptly(const std::function<void()>& use, const std::filesystem::path& pipe) {
  std::future<void> done = std::async(std::launch::async, use);
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  done.wait();  // the reader stays open until then: a write finds it there
  if (reader >= 0) ::close(reader);
  return false;
}

}  // namespace test_support
