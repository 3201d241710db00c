// The sounds' start-up cost (all sixteen synthesised before the first frame,
// and again by the WAV dump) and the cost of one cue through the player.
#include <benchmark/benchmark.h>

#include "client/sound/builtin.hpp"
#include "client/sound/player.hpp"

namespace {

void BM_AllSounds(benchmark::State& state) {
  size_t samples = 0;
  for (auto _ : state) {
    std::vector<sounds::NamedSound> list = sounds::all_sounds();
    samples = 0;
    for (const sounds::NamedSound& s : list) samples += s.samples.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AllSounds)->Unit(benchmark::kMillisecond);

// One sound at a time, to see which recipes dominate.
void BM_Sketch(benchmark::State& state) {
  using Make = std::vector<float> (*)();
  const Make makers[] = {sounds::death, sounds::hurt, sounds::sword_strike, sounds::arrow_by};
  for (auto _ : state) benchmark::DoNotOptimize(makers[state.range(0)]());
}
BENCHMARK(BM_Sketch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Everything but the platform mixer: jitter, levels, ducking, the table
// look-up and the decibel conversion.
class Discard final : public engine::Mixer {
 public:
  bool start(std::string_view, const engine::SoundRef&, float decibels, double, float) override {
    benchmark::DoNotOptimize(decibels);
    return true;
  }
};

void BM_CueThroughSfx(benchmark::State& state) {
  sounds::Sfx sfx = sounds::Sfx::create(engine::Audio(std::unique_ptr<engine::Mixer>(std::make_unique<Discard>())),
                                        "no/such/folder");
  const sounds::AudioSettings settings;
  const sounds::Cue cue = sounds::Cue::Heard{12.0f, -0.4f, "strike"};
  double now = 0.0;
  for (auto _ : state) {
    sfx.cue(cue, now, settings);
    now += 0.001;
  }
}
BENCHMARK(BM_CueThroughSfx);

}  // namespace
