// One server step with N joined players, each fed by a simulated client that
// walks, jumps, targets, casts, chats and pings (tools/bot.hpp). The server
// and its clients run in one process over a simulated link on simulated
// time; only Server::step is timed, by the processor time of the thread (the
// step's work), and its median and 99th percentile are reported next to the
// mean, in microseconds and as a share of the 1/60 s period; the wall-clock
// figures, which a busy machine inflates, are reported beside them.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "base/step_loop.hpp"
#include "net/connection.hpp"
#include "net/listener.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"
#include "server/server.hpp"
#include "tools/bot.hpp"

namespace {

using namespace std::chrono_literals;

constexpr net::Duration tick{base::step_period_ns};
constexpr net::Duration epoch = 1'700'000'000s;
const net::Address server_address = net::Address::v4(127, 0, 0, 1, 5000);

// Processor time of this thread: the step's own work, which other processes
// on a busy machine do not inflate the way they inflate the wall clock.
std::chrono::nanoseconds thread_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct StepTime {
  std::chrono::nanoseconds work;
  std::chrono::nanoseconds wall;
  bool snapshots;  // the step also sent the snapshots
};

struct Client {
  net::Connection conn;
  bots::Bot bot;
  bool greeted = false;
};

class Match {
 public:
  explicit Match(size_t players) : null_(nullptr) {
    key_ = *net::parse_key(net::default_connect_key);
    auto listener = net::Listener::bind(*network_.bind(net::Address::v4(0, 0, 0, 0, 5000)),
                                        players + 4, {}, key_, epoch, std::nullopt);
    server::MatchSettings match;
    match.max_players = players;
    server_ = server::Server::over(std::move(*listener), match, {&null_, &null_});
    for (size_t i = 0; i < players; ++i) {
      auto socket = *network_.bind(net::Address::v4(0, 0, 0, 0, 0));
      // Distinct opening times give distinct client ids.
      auto conn = *net::Connection::open(server_address, key_, std::move(socket),
                                         epoch + now_ + net::Duration(i));
      clients_.push_back(std::make_unique<Client>(
          Client{std::move(conn), bots::Bot(fmt::format("Bot {}", i), static_cast<uint32_t>(i + 1))}));
    }
  }

  // The clients' frame, then the server's step; returns how long the step
  // took, by the thread's processor time and by the wall clock.
  StepTime step() {
    now_ += tick;
    network_.set_time(std::chrono::duration<double>(now_).count());
    for (auto& c : clients_) {
      c->conn.update(tick);
      if (c->conn.status() == net::Status::Connected && !c->greeted) {
        c->conn.send(c->bot.hello());
        c->greeted = true;
      }
      for (const auto& m : c->conn.receive()) c->bot.take(m);
      for (const auto& m : c->bot.frame()) c->conn.send(m);
      c->conn.flush();
    }
    const bool snapshots = server_->steps() % 2 == 1;
    const auto wall = std::chrono::steady_clock::now();
    const auto work = thread_time();
    server_->step(tick);
    return {thread_time() - work, std::chrono::steady_clock::now() - wall, snapshots};
  }

  bool all_joined() const {
    return std::all_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->bot.joined(); });
  }
  size_t players() const { return server_->players().size(); }

 private:
  std::ostream null_;  // discards the log
  net::SimNetwork network_;
  net::Key key_{};
  net::Duration now_{};
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<Client>> clients_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_ServerStep(benchmark::State& state) {
  const auto players = static_cast<size_t>(state.range(0));
  Match match(players);
  for (int i = 0; i < 600 && !match.all_joined(); ++i) match.step();
  if (!match.all_joined()) {
    state.SkipWithError("not every client joined");
    return;
  }
  // A few seconds of play first, so targets, fights and deaths are under way.
  for (int i = 0; i < 300; ++i) match.step();

  std::vector<double> work_us, wall_us, snapshot_work_us, other_work_us;
  for (auto _ : state) {
    const StepTime took = match.step();
    state.SetIterationTime(std::chrono::duration<double>(took.work).count());
    const double work = std::chrono::duration<double, std::micro>(took.work).count();
    work_us.push_back(work);
    wall_us.push_back(std::chrono::duration<double, std::micro>(took.wall).count());
    (took.snapshots ? snapshot_work_us : other_work_us).push_back(work);
  }
  const double period_us = static_cast<double>(base::step_period_ns) / 1000.0;
  const auto share = [&](double us) { return 100.0 * us / period_us; };
  state.counters["players"] = static_cast<double>(match.players());
  state.counters["median_us"] = percentile(work_us, 0.5);
  state.counters["p99_us"] = percentile(work_us, 0.99);
  state.counters["median_%"] = share(percentile(work_us, 0.5));
  state.counters["p99_%"] = share(percentile(work_us, 0.99));
  state.counters["wall_median_us"] = percentile(wall_us, 0.5);
  state.counters["wall_p99_us"] = percentile(wall_us, 0.99);
  // Every second step also sends the snapshots, each listing every other
  // player: the step's cost in two parts.
  state.counters["snap_median_us"] = percentile(snapshot_work_us, 0.5);
  state.counters["other_median_us"] = percentile(other_work_us, 0.5);
}

// Thirty seconds of match time each.
BENCHMARK(BM_ServerStep)->Arg(20)->Arg(100)->Iterations(1800)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
