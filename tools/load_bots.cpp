// load_bots: N simulated players against a running server for a fixed time.
//
//   load_bots [--bots N] [--seconds S] [--address HOST:PORT] [--key HEX]
//
// Each bot opens its own connection, joins, then walks, jumps, targets, casts,
// chats and pings a little (tools/bot.hpp), sixty frames a second like a
// client. After every bot has joined (or 10 s have passed) the play phase
// runs for S seconds; the report gives, over that phase, the bytes each
// client received per second, the snapshots each received, and every
// disconnect. A refused bot leaves at once, as a client does. Exit code 0
// when every bot joined and stayed.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/connection.hpp"
#include "net/messages.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"
#include "net/text_rules.hpp"
#include "tools/bot.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto frame_period = std::chrono::nanoseconds(16'666'667);
constexpr auto join_time_limit = 10s;
constexpr size_t max_bots = 1000;
constexpr double max_seconds = 600.0;

// A UDP socket that counts the bytes of the datagrams it hands out.
class CountingSocket final : public net::Socket {
 public:
  explicit CountingSocket(std::unique_ptr<net::Socket> inner) : inner_(std::move(inner)) {}
  net::Address local_address() const override { return inner_->local_address(); }
  tl::expected<void, std::string> send_to(const net::Address& to,
                                          std::span<const uint8_t> bytes) override {
    return inner_->send_to(to, bytes);
  }
  std::optional<net::Datagram> receive_from(std::span<uint8_t> buffer) override {
    auto d = inner_->receive_from(buffer);
    if (d) *received_ += d->size;
    return d;
  }
  // The count lives outside the socket, which the connection owns.
  std::shared_ptr<uint64_t> received() const { return received_; }

 private:
  std::unique_ptr<net::Socket> inner_;
  std::shared_ptr<uint64_t> received_ = std::make_shared<uint64_t>(0);
};

struct Options {
  size_t bots = 20;
  double seconds = 10.0;
  std::string address = "127.0.0.1:5000";
  std::string key = net::default_connect_key;
};

struct Client {
  Client(std::unique_ptr<net::Connection> c, bots::Bot b, std::shared_ptr<uint64_t> counted)
      : conn(std::move(c)), bot(std::move(b)), bytes(std::move(counted)) {}

  std::unique_ptr<net::Connection> conn;
  bots::Bot bot;
  std::shared_ptr<uint64_t> bytes;
  bool greeted = false;
  bool was_connected = false;
  bool closed = false;  // refused: it left, as a client does
  std::optional<double> disconnected_at;  // seconds into the run
  // At the start of the play phase.
  uint64_t bytes_before = 0;
  uint64_t snapshots_before = 0;
};

tl::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return tl::unexpected(fmt::format("{} needs a value", arg));
    const std::string_view value = argv[++i];
    if (arg == "--bots") {
      const auto r = std::from_chars(value.data(), value.data() + value.size(), o.bots);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || o.bots == 0 || o.bots > max_bots) {
        return tl::unexpected(fmt::format("--bots takes 1 to {}", max_bots));
      }
    } else if (arg == "--seconds") {
      const auto r = std::from_chars(value.data(), value.data() + value.size(), o.seconds);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || !(o.seconds > 0.0) ||
          o.seconds > max_seconds) {
        return tl::unexpected(fmt::format("--seconds takes more than 0, up to {}", max_seconds));
      }
    } else if (arg == "--address") {
      o.address = value;
    } else if (arg == "--key") {
      o.key = value;
    } else {
      return tl::unexpected(fmt::format("unknown option {}", arg));
    }
  }
  return o;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

std::string spread(const std::vector<double>& v, int decimals) {
  return fmt::format("min {:.{}f}, median {:.{}f}, max {:.{}f}", percentile(v, 0.0), decimals,
                     percentile(v, 0.5), decimals, percentile(v, 1.0), decimals);
}

class Run {
 public:
  Run(const Options& options, net::Address server, net::Key key)
      : options_(options), server_(server), key_(key), start_(Clock::now()), last_(start_) {}
  // Every bot still connected leaves now, with its disconnect packets, so the
  // server logs the leaves at once instead of after its time-out.
  ~Run() {
    for (Client& c : clients_) {
      if (!c.closed) c.conn->close();
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  tl::expected<void, std::string> open_all() {
    net::Duration opened{};
    for (size_t i = 0; i < options_.bots; ++i) {
      auto socket = net::bind_udp(net::client_bind_address(server_));
      if (!socket) return tl::unexpected(socket.error());
      auto counting = std::make_unique<CountingSocket>(std::move(*socket));
      auto bytes = counting->received();
      // The client id comes from the opening time: no two bots share one.
      opened = std::max(base::unix_now(), opened + net::Duration(1));
      auto conn = net::Connection::open(server_, key_, std::move(counting), opened);
      if (!conn) return tl::unexpected(conn.error());
      Client c{std::make_unique<net::Connection>(std::move(*conn)),
               bots::Bot(fmt::format("Bot {}", i + 1), static_cast<uint32_t>(i + 1)), std::move(bytes)};
      clients_.push_back(std::move(c));
    }
    return {};
  }

  // Frames until `done` holds or `limit` has passed.
  template <class Done>
  void frames_until(Done&& done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    auto next = Clock::now();
    while (!done() && Clock::now() < until) {
      frame();
      next += frame_period;
      const auto now = Clock::now();
      if (next > now) {
        std::this_thread::sleep_until(next);
      } else if (now - next > 250ms) {
        next = now;  // far behind: don't try to catch up
      }
    }
  }

  bool settled() const {
    return std::all_of(clients_.begin(), clients_.end(), [](const Client& c) {
      return c.bot.joined() || c.bot.refused() || c.disconnected_at;
    });
  }

  void start_play() {
    play_start_ = Clock::now();
    for (Client& c : clients_) {
      c.bytes_before = *c.bytes;
      c.snapshots_before = c.bot.snapshots();
    }
  }

  int report() const {
    const double play = std::chrono::duration<double>(Clock::now() - play_start_).count();
    std::vector<double> rates, snapshots;
    size_t joined = 0, refused = 0, never = 0, disconnected = 0;
    for (const Client& c : clients_) {
      joined += c.bot.joined();
      refused += c.bot.refused();
      never += !c.was_connected;
      disconnected += c.disconnected_at.has_value();
      if (!c.bot.joined()) continue;
      rates.push_back(static_cast<double>(*c.bytes - c.bytes_before) / play);
      snapshots.push_back(static_cast<double>(c.bot.snapshots() - c.snapshots_before));
    }
    fmt::print("load_bots: {} bots against {} for {:.1f} s of play\n", options_.bots,
               server_.to_string(), play);
    fmt::print("joined {}, refused {}, never connected {}, disconnected {}\n", joined, refused, never,
               disconnected);
    fmt::print("bytes received per second per client: {}\n", spread(rates, 0));
    fmt::print("snapshots received per client: {} (per second: median {:.1f})\n", spread(snapshots, 0),
               percentile(snapshots, 0.5) / play);
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (const auto at = clients_[i].disconnected_at) {
        fmt::print("bot {} disconnected {:.1f} s into the run{}\n", i + 1, *at,
                   clients_[i].was_connected ? "" : " (never connected)");
      }
    }
    return refused == 0 && disconnected == 0 && never == 0 ? 0 : 1;
  }

 private:
  void frame() {
    const auto now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<net::Duration>(now - last_);
    last_ = now;
    for (Client& c : clients_) {
      if (c.closed) continue;
      c.conn->update(elapsed);
      const net::Status status = c.conn->status();
      if (status == net::Status::Connected) {
        c.was_connected = true;
        if (!c.greeted) {
          c.conn->send(c.bot.hello());
          c.greeted = true;
        }
      } else if (status == net::Status::Disconnected && !c.disconnected_at) {
        c.disconnected_at = std::chrono::duration<double>(now - start_).count();
      }
      for (const auto& m : c.conn->receive()) c.bot.take(m);
      if (c.bot.refused()) {
        c.conn->close();
        c.closed = true;
        continue;
      }
      for (const auto& m : c.bot.frame()) c.conn->send(m);
      c.conn->flush();
    }
  }

  Options options_;
  net::Address server_;
  net::Key key_;
  Clock::time_point start_, last_, play_start_;
  std::vector<Client> clients_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "load_bots: {}\nusage: load_bots [--bots N] [--seconds S] [--address HOST:PORT] [--key HEX]\n",
               options.error());
    return 2;
  }
  const auto addresses = net::resolve(options->address);
  if (!addresses || addresses->empty()) {
    fmt::print(stderr, "load_bots: can't resolve {}: {}\n", options->address,
               addresses ? "no address" : addresses.error());
    return 2;
  }
  const auto key = net::parse_key(options->key);
  if (!key) {
    fmt::print(stderr, "load_bots: the key must be 64 hex digits\n");
    return 2;
  }

  Run run(*options, addresses->front(), *key);
  if (auto opened = run.open_all(); !opened) {
    fmt::print(stderr, "load_bots: can't open a connection: {}\n", opened.error());
    return 2;
  }
  run.frames_until([&] { return run.settled(); }, join_time_limit);
  run.start_play();
  run.frames_until([] { return false; }, std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options->seconds)));
  return run.report();
}
