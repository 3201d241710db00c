// The sounds' start-up cost (all sixteen synthesised before the first frame,
// and again by the WAV dump), the cost of one cue through the player, and
// what handing a stored sound to the platform mixer costs in time and memory.
#include <benchmark/benchmark.h>

#include <memory>

#include "client/sound/builtin.hpp"
#include "client/sound/player.hpp"
#include "engine/audio.hpp"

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

// A minute of stereo (0) or mono (1) sound handed to the platform mixer, on
// a loopback device so that no sound device is needed. "mixer_bytes/frame" is
// what the mixer holds beside the stored frames, which take 8 bytes a frame.
void BM_StoreOnTheMixer(benchmark::State& state) {
  const bool mono = state.range(0) == 1;
  constexpr size_t frames = 44100 * 60;
  auto opened = engine::open_loopback_mixer();
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  const std::unique_ptr<engine::LoopbackMixer> mixer = std::move(*opened);
  engine::Sound sound;
  sound.sample_rate = 44100;
  sound.mono = mono;
  sound.frames.resize(2 * frames);
  for (size_t i = 0; i < sound.frames.size(); ++i) {
    sound.frames[i] = mono || i % 2 == 0 ? 0.25f : -0.25f;
  }
  size_t held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh sound each time: the mixer hands each one over once, and lets
    // the last one go as this one comes.
    auto stored = std::make_shared<const engine::Sound>(sound);
    state.ResumeTiming();
    mixer->prepare(stored);
    held = mixer->held_bytes();
  }
  state.counters["mixer_bytes/frame"] = static_cast<double>(held) / static_cast<double>(frames);
}
BENCHMARK(BM_StoreOnTheMixer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
