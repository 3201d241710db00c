#pragma once
// Helpers for tests that run the real `server` program: a temporary working
// folder with its own config/, the running process with its output lines,
// and a probe client that speaks the protocol over loopback.
//
// Every wait is bounded by a timeout; a server still running when its
// ServerProcess goes away is killed (and dies with the test process too).
//
//   [folder]   WorkDir, free_udp_port
//   [process]  ServerProcess
//   [client]   Probe, pump_until

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "net/connection.hpp"
#include "net/messages.hpp"

namespace probe {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for anything a healthy server does on a loaded machine, short
// enough that a broken one fails the case quickly.
inline constexpr std::chrono::milliseconds patience = 5s;

// [folder] -------------------------------------------------------------------

// A fresh folder under the system's temporary folder with an empty config/,
// removed with everything in it when the value goes away.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path config(std::string_view name) const;
  // Writes config/<name>, making sure its modification time differs from the
  // one it had, so a watcher comparing times sees every write.
  void write_config(std::string_view name, std::string_view text) const;
  // Copies the shipped config/<name> from the source tree.
  void copy_shipped_config(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A UDP port that was free on 127.0.0.1 a moment ago (bound to port 0, read
// back, released).
uint16_t free_udp_port();

// The text of a file of the source tree.
std::string source_file(std::string_view relative);

// [process] ------------------------------------------------------------------

// The server program running in a working folder, its standard output and
// standard error read line by line as they come.
class ServerProcess {
 public:
  enum class Stream { Out, Err };

  // Starts the program at KEELBRAND_SERVER_BIN with `dir` as working folder.
  explicit ServerProcess(const WorkDir& dir);
  ~ServerProcess();  // kills the process if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Every complete line so far (without its line break).
  std::vector<std::string> lines(Stream s) const;
  // Waits until `count` lines of `s` satisfy `match`; the matching lines, or
  // nothing on timeout.
  std::optional<std::vector<std::string>> wait_lines(
      Stream s, const std::function<bool(const std::string&)>& match, size_t count,
      std::chrono::milliseconds timeout = patience) const;
  // The first line of `s` that equals `text` (or starts with it, for
  // wait_prefix), waiting for it.
  std::optional<std::string> wait_line(std::string_view text, Stream s = Stream::Out) const;
  std::optional<std::string> wait_prefix(std::string_view prefix, Stream s = Stream::Out) const;
  // How many lines of `s` equal `text` so far.
  size_t count(std::string_view text, Stream s = Stream::Out) const;

  // The exit code once the process ended by itself, or nothing on timeout
  // (or when a signal ended it).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = patience);
  bool running();

 private:
  void read_output(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> out_, err_;
};

// [client] -------------------------------------------------------------------

// One client of the server over real loopback UDP, pumped with the real time
// that passed since its last pump. Everything it receives is kept in order.
class Probe {
 public:
  // Opens a connection to 127.0.0.1:port with the default connect key.
  explicit Probe(uint16_t port);

  uint64_t id() const { return conn_.client_id(); }
  net::Status status() const { return conn_.status(); }

  void send(net::ClientMsg::Value message);  // on its message's channel
  void close() { conn_.close(); }

  // update with the elapsed real time, receive, flush.
  void pump();

  // Received messages of one kind, in arrival order; `at` is when the probe
  // took each in.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& r : received_) {
      if (const auto* v = std::get_if<T>(&r.message.value)) out.push_back(*v);
    }
    return out;
  }
  template <class T>
  size_t count() const {
    return all<T>().size();
  }
  struct Received {
    net::ServerMsg message;
    Clock::time_point at;
  };
  const std::vector<Received>& received() const { return received_; }

 private:
  net::Connection conn_;
  Clock::time_point last_pump_;
  std::vector<Received> received_;
};

using Probes = std::vector<Probe*>;

// Pumps every probe (about every 2 ms) until `done` holds; false on timeout.
bool pump_until(const Probes& probes, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = patience);
// Pumps every probe for a fixed time.
void pump_for(const Probes& probes, std::chrono::milliseconds time);

}  // namespace probe
