// Costs of reading the movement tuning files and of the movement records'
// byte forms (every snapshot carries a PlayerState per player).
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "game/movement.hpp"
#include "game/player_state.hpp"

namespace {

// Returns the whole file as one string. If it can't be opened, the result is an empty string
// rather than an error, so the benchmarks would then time parsing of empty text.
std::string shipped(const char* name) {
  std::ifstream in(std::string(KEELBRAND_SOURCE_DIR) + "/config/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_MovementSettingsFromToml(benchmark::State& state) {
  // Read once before the loop, so the timing covers parsing and no disk access.
  const std::string text = shipped("movement.toml");
  for (auto _ : state) benchmark::DoNotOptimize(movement::MovementSettings::from_toml(text));
}
BENCHMARK(BM_MovementSettingsFromToml);

void BM_WaterSettingsFromToml(benchmark::State& state) {
  const std::string text = shipped("water.toml");
  for (auto _ : state) benchmark::DoNotOptimize(movement::WaterSettings::from_toml(text));
}
BENCHMARK(BM_WaterSettingsFromToml);

// Sets the optional climb on a fresh state, so the encode and decode benchmarks below both handle
// a state that carries one.
player::PlayerState climbing() {
  player::PlayerState s = player::PlayerState::fresh({1.0f, 2.0f, 3.0f}, 0.5f);
  s.climb = player::Climb{{0.0f, 1.0f, 0.0f}, {0.0f, 2.0f, 1.0f}, 0.1f, 0.4f};
  return s;
}

void BM_PlayerStateEncode(benchmark::State& state) {
  const player::PlayerState s = climbing();
  std::vector<uint8_t> out;
  // Room for 128 bytes up front; clear() in the loop keeps that capacity, so encodings that fit
  // never reallocate while timed.
  out.reserve(128);
  for (auto _ : state) {
    out.clear();
    wire::Writer w(out);
    s.encode(w);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlayerStateEncode);

void BM_PlayerStateDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = wire::encode(climbing());
  for (auto _ : state) benchmark::DoNotOptimize(wire::decode<player::PlayerState>(bytes));
}
BENCHMARK(BM_PlayerStateDecode);

void BM_MoveInputDecode(benchmark::State& state) {
  player::MoveInput in;
  // The other fields keep their defaults; encoding happens once, outside the timed loop.
  in.rush = player::Rush{{1.0f, 0.0f, 2.0f}, 28.0f, 1.5f};
  const std::vector<uint8_t> bytes = wire::encode(in);
  for (auto _ : state) benchmark::DoNotOptimize(wire::decode<player::MoveInput>(bytes));
}
BENCHMARK(BM_MoveInputDecode);

}  // namespace
