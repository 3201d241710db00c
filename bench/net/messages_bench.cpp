// Encoding and decoding the two heaviest messages: a snapshot as a full server
// of twenty sends it thirty times a second to each player, and the welcome
// that carries the whole combat catalog text.
#include <benchmark/benchmark.h>

#include <string>

#include "game/catalog.hpp"
#include "net/messages.hpp"

namespace {

net::ServerMsg snapshot_of_twenty() {
  net::Snapshot s;
  s.tick = 123456;
  s.ack = 987654;
  s.state.position = {3.0f, 1.125f, -7.5f};
  s.state.velocity = {6.5f, 0.0f, 1.25f};
  s.state.yaw = 1.2f;
  s.state.grounded = true;
  s.hp = 87;
  // The receiver plus nineteen others: every other joined player is listed.
  for (uint64_t i = 0; i < 19; ++i) {
    const float f = static_cast<float>(i);
    s.players.push_back({0x1234567800000000ull + i * 977,
                         {f * 3.0f, 0.0f, -f},
                         f * 0.3f,
                         i % 4 == 0,
                         i % 3 == 0 ? std::optional<uint64_t>(i) : std::nullopt,
                         static_cast<uint8_t>(100 - i)});
  }
  return {s};
}

net::ServerMsg welcome() {
  net::ServerMsg::Welcome w;
  w.id = 0x1234567890ABCDEFull;
  w.name = "Player One";
  w.team = net::Team::Orange;
  w.class_id = "warrior";
  w.state.position = {0.0f, 1.175f, 0.0f};
  w.combat = std::string(combat::Catalog::builtin_text());
  return {w};
}

void encode(benchmark::State& state, const net::ServerMsg& msg) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = msg.encode();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void decode(benchmark::State& state, const net::ServerMsg& msg) {
  const auto bytes = msg.encode();
  for (auto _ : state) {
    auto back = net::ServerMsg::decode(bytes);
    if (!back) state.SkipWithError("does not decode");
    benchmark::DoNotOptimize(back);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_EncodeSnapshot20(benchmark::State& state) { encode(state, snapshot_of_twenty()); }
void BM_DecodeSnapshot20(benchmark::State& state) { decode(state, snapshot_of_twenty()); }
void BM_EncodeWelcome(benchmark::State& state) { encode(state, welcome()); }
void BM_DecodeWelcome(benchmark::State& state) { decode(state, welcome()); }

BENCHMARK(BM_EncodeSnapshot20);
BENCHMARK(BM_DecodeSnapshot20);
BENCHMARK(BM_EncodeWelcome);
BENCHMARK(BM_DecodeWelcome);

}  // namespace
