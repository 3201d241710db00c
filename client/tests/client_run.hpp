#pragma once
// A real headless client joined to a server on loopback, run on a thread of
// its own so the test can pump its probes meanwhile. It ends by itself after
// its scripted capture.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <fmt/format.h>

namespace client_test {

struct ClientRun {
  std::string name;
  std::string vars;  // further environment, "NAME=value ..."
  std::filesystem::path folder;
  // Joined on destruction, so a failed assertion waits for the client to end
  // instead of terminating the test program.
  std::jthread thread;
  std::atomic<bool> done{false};
  int exit_code = -1;

  std::string out() const {
    std::ifstream in(folder / "out.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Starts `c` joining 127.0.0.1:`port` under its name; it captures a frame
// (and so ends) once `shot_after` seconds of game time have passed.
inline void start_client(ClientRun& c, uint16_t port, int shot_after) {
  std::filesystem::create_directories(c.folder);
  const std::string command = fmt::format(
      "cd '{}' && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null ASAN_OPTIONS=detect_leaks=0 KEELBRAND_ONLINE=1 "
      "KEELBRAND_SHOT=shot.png KEELBRAND_SHOT_AFTER={} KEELBRAND_JOIN={} KEELBRAND_SERVER=127.0.0.1:{} {} "
      "timeout 120 '{}' > out.txt 2> err.txt",
      c.folder.string(), shot_after, c.name, port, c.vars, KEELBRAND_CLIENT_BIN);
  c.thread = std::jthread([&c, command] {
    const int status = std::system(command.c_str());
    c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.done = true;
  });
}

}  // namespace client_test
