#pragma once
// The real client program, headless, run by a test: joined to a server on
// loopback on a thread of its own so the test can pump its probes meanwhile,
// or run until its trace shows what the test waits for.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "server/tests/probe.hpp"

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
      "timeout 600 '{}' > out.txt 2> err.txt",
      c.folder.string(), shot_after, c.name, port, c.vars, KEELBRAND_CLIENT_BIN);
  c.thread = std::jthread([&c, command] {
    const int status = std::system(command.c_str());
    c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.done = true;
  });
}

// The client started in `folder` with `vars` added to the headless
// environment, its standard output in out.txt and its errors in err.txt,
// running until it ends by itself or the test asks it to end as a closed
// window would (the window library turns SIGTERM into a quit). So a test
// ends it once its trace shows what the test waits for, not after a time.
// The 600 s limit only guards against a hang.
class ClientProcess {
 public:
  ClientProcess(const std::filesystem::path& folder, const std::string& vars) : folder_(folder) {
    const std::string command = fmt::format(
        "cd '{}' && exec env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null ASAN_OPTIONS=detect_leaks=0 {} "
        "timeout 600 '{}' > out.txt 2> err.txt",
        folder.string(), vars, KEELBRAND_CLIENT_BIN);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ClientProcess() {
    ask_to_end();
    wait();
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  std::string out() const {
    std::ifstream in(folder_ / "out.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool ended() {
    if (!code_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) code_ = exit_code();
    return code_.has_value() || pid_ <= 0;
  }
  // The output names only what the client itself wrote, so once the test has
  // read from it the shell has become the client and the signal reaches it.
  void ask_to_end() {
    if (!ended()) ::kill(pid_, SIGTERM);
  }
  // The exit code, -1 when it did not exit normally.
  int wait() {
    if (!code_ && pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) code_ = exit_code();
    return code_.value_or(-1);
  }

 private:
  int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int status_ = 0;
  std::optional<int> code_;
};

// Runs the client as above until it ends by itself or its output so far
// satisfies `enough`, then asks it to end; returns its exit code.
inline int run_until(const std::filesystem::path& folder, const std::string& vars,
                     const std::function<bool(const std::string&)>& enough) {
  ClientProcess client(folder, vars);
  bool asked = false;
  while (!client.ended()) {
    if (!asked && enough(client.out())) {
      client.ask_to_end();
      asked = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return client.wait();
}

// The server on a free loopback port in `dir`, once it says players can
// connect. A port another program took meanwhile ends it, and another port
// is tried; the 300 s only guard against a hang.
inline std::unique_ptr<probe::ServerProcess> start_server(const probe::WorkDir& dir, uint16_t& port) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = probe::free_udp_port();
    dir.write_config("server.toml", fmt::format("port = {}\n", port));
    auto server = std::make_unique<probe::ServerProcess>(dir);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (server->running() && std::chrono::steady_clock::now() < give_up) {
      for (const std::string& line : server->lines(probe::ServerProcess::Stream::Out)) {
        if (line.starts_with("players can connect to: ")) return server;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return nullptr;
}

}  // namespace client_test
