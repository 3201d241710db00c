// One server step with N joined players, each fed by a simulated client that
// walks, jumps, targets, casts, chats and pings (tools/bot.hpp). The server
// and its clients run in one process on simulated time, over a simulated
// network (no system calls) or over real UDP sockets on loopback (every
// sendto and recvfrom a server makes); only Server::step is timed, by the
// processor time of the thread: the step's work with the kernel's part of
// its system calls, which on loopback includes handing each datagram to the
// receiving socket, as it does for a server whose players are on loopback.
//
// Every second step also sends the snapshots and costs more than the others
// (1.4 times at 50 players, several times at a few hundred), so one median
// lands between two clusters: snapshot steps and the others are reported
// apart (median and 99th percentile, in microseconds and as a share of the
// 1/60 s period), with the mean over a snapshot cycle as the benchmark's time
// and the wall clock of a snapshot step, which a busy machine inflates,
// beside them.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/step_loop.hpp"
#include "tools/bot_match.hpp"

namespace {

using namespace std::chrono_literals;
using bots::BotMatch;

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

// The clients' frame, then the server's step; returns how long the step
// took, by the thread's processor time and by the wall clock.
StepTime timed_step(BotMatch& match) {
  match.clients_frame();
  const bool snapshots = match.server().steps() % 2 == 1;
  const auto wall = std::chrono::steady_clock::now();
  const auto work = thread_time();
  match.server().step(BotMatch::tick);
  return {thread_time() - work, std::chrono::steady_clock::now() - wall, snapshots};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Arguments: players, and 1 for loopback sockets instead of the simulated
// network.
void BM_ServerStep(benchmark::State& state) {
  const auto players = static_cast<size_t>(state.range(0));
  const bots::Wire wire = state.range(1) != 0 ? bots::Wire::Loopback : bots::Wire::Simulated;
  state.SetLabel(wire == bots::Wire::Loopback ? "loopback UDP" : "simulated network");
  BotMatch match(players, wire);
  if (!match.join_all()) {
    state.SkipWithError("not every client joined");
    return;
  }
  // A few seconds of play first, so targets, fights and deaths are under way.
  for (int i = 0; i < 300; ++i) match.step();

  std::vector<double> snapshot_us, other_us, snapshot_wall_us;
  const uint64_t received_before = match.received_bytes();
  for (auto _ : state) {
    const StepTime took = timed_step(match);
    state.SetIterationTime(std::chrono::duration<double>(took.work).count());
    const double work = std::chrono::duration<double, std::micro>(took.work).count();
    if (took.snapshots) {
      snapshot_us.push_back(work);
      snapshot_wall_us.push_back(std::chrono::duration<double, std::micro>(took.wall).count());
    } else {
      other_us.push_back(work);
    }
  }
  if (match.players() != players) {
    state.SkipWithError("a player left during the run");
    return;
  }
  const double period_us = static_cast<double>(base::step_period_ns) / 1000.0;
  const auto share = [&](double us) { return 100.0 * us / period_us; };
  state.counters["players"] = static_cast<double>(match.players());
  // What each player's client receives, in UDP payload bytes a second.
  const size_t steps = snapshot_us.size() + other_us.size();
  const double seconds = static_cast<double>(steps) * std::chrono::duration<double>(BotMatch::tick).count();
  state.counters["recv_B/s_per_player"] = static_cast<double>(match.received_bytes() - received_before) / seconds /
                                          static_cast<double>(match.players());
  state.counters["snap_median_us"] = percentile(snapshot_us, 0.5);
  state.counters["snap_p99_us"] = percentile(snapshot_us, 0.99);
  state.counters["other_median_us"] = percentile(other_us, 0.5);
  state.counters["other_p99_us"] = percentile(other_us, 0.99);
  state.counters["snap_median_%"] = share(percentile(snapshot_us, 0.5));
  state.counters["snap_p99_%"] = share(percentile(snapshot_us, 0.99));
  double total_us = 0.0;
  for (const double us : snapshot_us) total_us += us;
  for (const double us : other_us) total_us += us;
  state.counters["cycle_mean_%"] = share(total_us / static_cast<double>(steps));
  state.counters["snap_wall_median_us"] = percentile(snapshot_wall_us, 0.5);
}

// What the server's links hold of the packets they sent over ten minutes of a
// 50-player match: a link keeps a packet's record only until it is judged
// (acknowledged in time or counted lost), so what the links hold after one
// minute is what they hold after ten. Reported as counters, after 1 and 10
// simulated minutes: the records held and their bytes of capacity.
void BM_LinkRecords(benchmark::State& state) {
  const auto players = static_cast<size_t>(state.range(0));
  constexpr int steps_per_minute = 60 * 60;
  for (auto _ : state) {
    BotMatch match(players);
    if (!match.join_all()) {
      state.SkipWithError("not every client joined");
      return;
    }
    while (match.server().steps() < steps_per_minute) match.step();
    const BotMatch::LinkRecords one = match.server_link_records();
    while (match.server().steps() < 10 * steps_per_minute) match.step();
    const BotMatch::LinkRecords ten = match.server_link_records();
    state.counters["links"] = static_cast<double>(ten.links);
    state.counters["records_1min"] = static_cast<double>(one.pending);
    state.counters["records_10min"] = static_cast<double>(ten.pending);
    state.counters["most_per_link_10min"] = static_cast<double>(ten.most_pending);
    state.counters["lost_kept_10min"] = static_cast<double>(ten.lost);
    state.counters["kB_1min"] = static_cast<double>(one.bytes) / 1024.0;
    state.counters["kB_10min"] = static_cast<double>(ten.bytes) / 1024.0;
    state.counters["kB_per_link_10min"] = static_cast<double>(ten.bytes) / 1024.0 / static_cast<double>(ten.links);
    state.counters["growth_kB"] = (static_cast<double>(ten.bytes) - static_cast<double>(one.bytes)) / 1024.0;
  }
}

BENCHMARK(BM_LinkRecords)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

// Thirty seconds of match time each, up to the player counts a server may be
// set to carry, to find where a snapshot step takes half its period: over the
// simulated network, then over loopback sockets.
BENCHMARK(BM_ServerStep)
    ->ArgNames({"players", "udp"})
    ->ArgsProduct({{20, 50, 100, 150, 200, 250, 300, 400}, {0, 1}})
    ->Iterations(1800)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
