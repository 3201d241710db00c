// The online session's hot spots: a reconciliation replaying 12 and 60
// inputs through the movement step, sampling 100 interpolated players, and
// one minute of scripted play against the real server in process over a
// simulated link, reporting how many corrections the prediction needed.

#include <benchmark/benchmark.h>

#include <cmath>

#include "client/online/prediction.hpp"
#include "client/online/tests/online_match.hpp"
#include "game/map.hpp"
#include "game/player.hpp"

namespace {

constexpr float dt = 1.0f / 60.0f;

const map::World& world() {
  static const map::World w = map::test_world();
  return w;
}

// A history of `replay` + 1 walking inputs, and a server state for the first
// that disagrees, so the reconcile replays `replay` steps.
void Reconcile(benchmark::State& state) {
  const auto replay = static_cast<uint32_t>(state.range(0));
  online::Prediction filled;
  player::PlayerState s = player::PlayerState::fresh({0.0f, 1.125f, 0.0f});
  for (uint32_t i = 0; i <= replay; ++i) {
    s = player::step(s, online_match::wandering(i), {}, {}, world(), dt);
    filled.record(online_match::wandering(i), s);
  }
  player::PlayerState server = filled.history().front().state;
  server.position.x += 0.01f;
  for (auto _ : state) {
    state.PauseTiming();
    online::Prediction p = filled;
    state.ResumeTiming();
    auto fixed = p.reconcile(1, server, {}, {}, world(), dt);
    benchmark::DoNotOptimize(fixed);
  }
  state.counters["replayed"] = replay;
}
BENCHMARK(Reconcile)->Arg(12)->Arg(60);

void RemotesSample(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  online::Remotes r;
  for (uint32_t tick = 1; tick <= 8; ++tick) {
    std::vector<net::RemotePlayer> players;
    for (uint64_t id = 1; id <= count; ++id) {
      const float a = static_cast<float>(id) * 0.3f + static_cast<float>(tick) * 0.05f;
      players.push_back(net::RemotePlayer{id, {10.0f * std::cos(a), 0.0f, 10.0f * std::sin(a)}, a, false,
                                          std::nullopt, 100});
    }
    r.push(tick, std::move(players));
  }
  r.advance(0.0f);
  r.advance(0.02f);  // between two snapshots
  for (auto _ : state) {
    auto players = r.sample();
    benchmark::DoNotOptimize(players.data());
  }
}
BENCHMARK(RemotesSample)->Arg(100);

// One minute of wandering after the welcome. Real time is the simulation's
// cost; the counters are what matters.
void CorrectionsPerMinute(benchmark::State& state, net::LinkSettings link) {
  uint32_t corrections = 0;
  float largest = 0.0f;
  for (auto _ : state) {
    online_match::Match m(link, 3);
    auto& p = m.open("Ann");
    m.scripts[0] = online_match::wandering;
    m.run_until([&] { return p.session.welcomed(); });
    m.steps(60 * 60);
    corrections = p.session.prediction.corrections();
    largest = p.largest_correction;
  }
  state.counters["corrections_per_minute"] = corrections;
  state.counters["largest_correction_m"] = largest;
}
BENCHMARK_CAPTURE(CorrectionsPerMinute, clean_link, net::LinkSettings{})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrectionsPerMinute, loss5_latency100ms,
                  net::LinkSettings{.latency = 0.1, .jitter = 0.0, .loss = 0.05, .duplicates = 0.0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrectionsPerMinute, loss20_latency100ms_jitter30ms,
                  net::LinkSettings{.latency = 0.1, .jitter = 0.03, .loss = 0.2, .duplicates = 0.05})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
