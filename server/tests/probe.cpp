/*
 * Gives server tests a scratch folder, a real server process and clients that talk to it over
 * loopback. WorkDir comes first, because the server starts with that folder as its working
 * directory and finds its config files there. ServerProcess then collects the child's stdout and
 * stderr line by line on a reader thread, and the wait functions sleep on a condition variable
 * until matching lines arrive. Probe has no thread of its own: its connection only advances inside
 * pump, so tests waiting for network traffic go through pump_until or pump_for.
 */
#include "server/tests/probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "net/protocol.hpp"
#include "net/text_rules.hpp"

namespace probe {

namespace fs = std::filesystem;

// [folder] -------------------------------------------------------------------

WorkDir::WorkDir() {
  std::string pattern = (fs::temp_directory_path() / "keelbrand-server-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
  fs::create_directory(path_ / "config");
}

WorkDir::~WorkDir() {
  std::error_code ec;
  // The error_code overload reports file system errors through ec instead of throwing, which a
  // destructor must not do.
  fs::remove_all(path_, ec);
}

fs::path WorkDir::config(std::string_view name) const { return path_ / "config" / name; }

void WorkDir::write_config(std::string_view name, std::string_view text) const {
  const fs::path target = config(name);
  std::error_code ec;
  const auto old = fs::last_write_time(target, ec);
  // The first write of a name has no old time to compare with, and last_write_time then reports
  // that through ec.
  const bool existed = !ec;

  // Written beside it and renamed over it, so a reader never sees half a file.
  const fs::path temp = target.string() + ".writing";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) throw std::runtime_error("can't write " + temp.string());
  }
  // File times are coarse (a few milliseconds): two writes close together can
  // get the same one, which a watcher would take for no change.
  if (existed && fs::last_write_time(temp) == old) {
    // If both files carry time T, the new one is moved to T + 10 ms. This happens before the
    // rename, so the target never shows the old time with new text.
    fs::last_write_time(temp, old + std::chrono::milliseconds(10));
  }
  fs::rename(temp, target);
}

void WorkDir::copy_shipped_config(std::string_view name) const {
  write_config(name, source_file(std::string("config/") + std::string(name)));
}

uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname then reads back the choice. The socket is
  // closed before returning so that the server can bind the port itself.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("can't find a free UDP port");
  return ntohs(addr.sin_port);
}

std::string source_file(std::string_view relative) {
  std::ifstream f(fs::path(KEELBRAND_SOURCE_DIR) / relative, std::ios::binary);
  if (!f) throw std::runtime_error("can't read " + std::string(relative));
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// [process] ------------------------------------------------------------------

ServerProcess::ServerProcess(const WorkDir& dir) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the original descriptors out of this server and of others started later. A
  // stray copy of a write end would keep the reader from seeing the end of the output.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  // Built before the fork because allocating memory in the child is not async-signal-safe.
  const std::string folder = dir.path().string();
  const char* program = KEELBRAND_SERVER_BIN;

  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    const int null = open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive the exec. A
    // failure here or in execl shows up as exit code 127.
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its write ends, or read would never return 0 and joining the reader would
  // hang.
  close(out[1]);
  close(err[1]);
  if (pid_ < 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("fork failed");
  }
  reader_ = std::thread([this, o = out[0], e = err[0]] { read_output(o, e); });
}

ServerProcess::~ServerProcess() {
  // A set status_ means the child was already reaped, and its pid may belong to another process by
  // now.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Joined after the kill, since the reader only finishes once both pipes have ended.
  if (reader_.joinable()) reader_.join();
}

void ServerProcess::read_output(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string partial[2];
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents, so the read below runs and returns 0. poll skips
      // entries whose fd is -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      partial[i].append(buffer, static_cast<size_t>(n));
      std::lock_guard lock(mutex_);
      auto& lines = i == 0 ? out_ : err_;
      // A read may end mid-line: "ab\ncd" stores "ab" and keeps "cd" until its newline arrives.
      // Text with no final newline is never stored.
      for (size_t end; (end = partial[i].find('\n')) != std::string::npos;) {
        lines.push_back(partial[i].substr(0, end));
        partial[i].erase(0, end + 1);
      }
      changed_.notify_all();
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
}

std::vector<std::string> ServerProcess::lines(Stream s) const {
  std::lock_guard lock(mutex_);
  return s == Stream::Out ? out_ : err_;
}

std::optional<std::vector<std::string>> ServerProcess::wait_lines(
    Stream s, const std::function<bool(const std::string&)>& match, size_t count,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::vector<std::string> found;
  // Runs with mutex_ held, so match must not call back into lines or count. Each pass rescans from
  // the first line, so output from before the call counts too, and the result may hold more than
  // count lines.
  const auto enough = [&] {
    found.clear();
    for (const auto& l : s == Stream::Out ? out_ : err_) {
      if (match(l)) found.push_back(l);
    }
    return found.size() >= count;
  };
  if (!changed_.wait_for(lock, timeout, enough)) return std::nullopt;
  return found;
}

std::optional<std::string> ServerProcess::wait_line(std::string_view text, Stream s) const {
  const auto found = wait_lines(s, [&](const std::string& l) { return l == text; }, 1);
  if (!found) return std::nullopt;
  return found->front();
}

std::optional<std::string> ServerProcess::wait_prefix(std::string_view prefix, Stream s) const {
  const auto found = wait_lines(s, [&](const std::string& l) { return l.starts_with(prefix); }, 1);
  if (!found) return std::nullopt;
  return found->front();
}

size_t ServerProcess::count(std::string_view text, Stream s) const {
  size_t n = 0;
  for (const auto& l : lines(s)) n += l == text;
  return n;
}

// Returns nothing on a timeout, a waitpid error or death by signal. The status is kept, so later
// calls give the same answer without waiting.
std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      break;
    }
    if (r < 0 || Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  // The process is gone, so both pipes reach their end: every line is in.
  if (reader_.joinable()) reader_.join();
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

bool ServerProcess::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // waitpid hands out a status only once, so it is saved here for wait_exit and the destructor.
    status_ = status;
    return false;
  }
  return true;
}

// [client] -------------------------------------------------------------------

namespace {

net::Connection open_connection(uint16_t port) {
  auto conn = net::Connection::open(net::Address::v4(127, 0, 0, 1, port),
                                    *net::parse_key(net::default_connect_key));
  if (!conn) throw std::runtime_error("can't open a connection: " + conn.error());
  return std::move(*conn);
}

}  // namespace

Probe::Probe(uint16_t port) : conn_(open_connection(port)), last_pump_(Clock::now()) {}

void Probe::send(net::ClientMsg::Value message) {
  conn_.send(net::ClientMsg{std::move(message)});
}

void Probe::pump() {
  const auto now = Clock::now();
  // The connection is told how much time passed since the last pump, then messages are taken out,
  // then flush runs. Messages taken in one pump share one timestamp.
  conn_.update(std::chrono::duration_cast<net::Duration>(now - last_pump_));
  last_pump_ = now;
  for (auto& m : conn_.receive()) received_.push_back(Received{std::move(m), now});
  conn_.flush();
}

bool pump_until(const Probes& probes, const std::function<bool()>& done,
                std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // Every probe is pumped before done is asked, and done before the deadline, so even a zero
    // timeout gives one full round.
    for (Probe* p : probes) p->pump();
    if (done()) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

void pump_for(const Probes& probes, std::chrono::milliseconds time) {
  pump_until(probes, [] { return false; }, time);
}

}  // namespace probe
