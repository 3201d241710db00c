#include "engine/audio.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <fmt/format.h>
#include <sndfile.h>

#include "base/platform.hpp"

namespace engine {
namespace {

// The longest sound file decoded: about six minutes at 44.1 kHz. A longer
// (or lying) file would tie up memory out of all proportion to a game sound.
constexpr int64_t max_file_frames = int64_t{1} << 24;

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

}  // namespace

tl::expected<Sound, std::string> decode_file(const std::filesystem::path& path) {
  // A sound file stands among files anyone may drop in; a pipe there must not
  // hold up the start, nor a device be decoded.
  const tl::expected<int, base::platform::OpenFault> fd = base::platform::open_regular(path);
  if (!fd) {
    return tl::unexpected(std::string(fd.error() == base::platform::OpenFault::NotRegular ? "not a regular file"
                                                                                          : "cannot be read"));
  }
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(*fd, SFM_READ, &info, SF_TRUE));
  if (!file) return tl::unexpected(std::string(sf_strerror(nullptr)));
  if (info.channels < 1 || info.channels > 64) {
    return tl::unexpected(fmt::format("unsupported channel count {}", info.channels));
  }
  if (info.samplerate <= 0 || info.samplerate > 768000) {
    return tl::unexpected(fmt::format("unsupported sample rate {}", info.samplerate));
  }

  Sound sound;
  sound.sample_rate = static_cast<uint32_t>(info.samplerate);
  sound.mono = info.channels == 1;
  const auto channels = static_cast<size_t>(info.channels);
  // Read until the decoder runs dry instead of trusting the header's count,
  // which some formats only estimate.
  constexpr sf_count_t chunk = 4096;
  std::vector<float> block(static_cast<size_t>(chunk) * channels);
  int64_t total = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), block.data(), chunk);
    if (got <= 0) break;
    total += got;
    if (total > max_file_frames) {
      return tl::unexpected(fmt::format("longer than {} frames", max_file_frames));
    }
    for (sf_count_t i = 0; i < got; ++i) {
      const float* frame = block.data() + static_cast<size_t>(i) * channels;
      const float left = frame[0];
      const float right = channels > 1 ? frame[1] : frame[0];
      // A NaN or infinity would poison the whole mix, not just this sound.
      sound.frames.push_back(std::isfinite(left) ? left : 0.0f);
      sound.frames.push_back(std::isfinite(right) ? right : 0.0f);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return tl::unexpected(std::string(sf_strerror(file.get())));
  return sound;
}

Audio::Audio() : Audio(open_default_mixer()) {}

Audio::Audio(tl::expected<std::unique_ptr<Mixer>, std::string> output) {
  if (output && *output) {
    output_ = std::move(*output);
    note_ = "audio on";
  } else {
    note_ = fmt::format("no audio: {}", output ? std::string("no mixer") : output.error());
  }
}

void Audio::store(std::string_view name, Sound sound) {
  auto stored = std::make_shared<const Sound>(std::move(sound));
  if (output_) output_->prepare(stored);
  // The old entry, if any, lives on in every playback that still holds it.
  auto it = sounds_.find(name);
  if (it != sounds_.end()) {
    it->second = std::move(stored);
  } else {
    sounds_.emplace(std::string(name), std::move(stored));
  }
}

void Audio::add(std::string_view name, std::span<const float> samples, uint32_t sample_rate) {
  assert(sample_rate > 0);
  Sound sound;
  sound.sample_rate = sample_rate;
  sound.mono = true;
  sound.frames.reserve(samples.size() * 2);
  for (float s : samples) {
    sound.frames.push_back(s);
    sound.frames.push_back(s);
  }
  store(name, std::move(sound));
}

tl::expected<void, std::string> Audio::add_file(std::string_view name, const std::filesystem::path& path) {
  tl::expected<Sound, std::string> sound = decode_file(path);
  if (!sound) return tl::unexpected(fmt::format("can't read {}: {}", path.string(), sound.error()));
  store(name, std::move(*sound));
  return {};
}

bool Audio::has(std::string_view name) const { return sounds_.find(name) != sounds_.end(); }

SoundRef Audio::find(std::string_view name) const {
  auto it = sounds_.find(name);
  return it == sounds_.end() ? nullptr : it->second;
}

void Audio::play_panned(std::string_view name, float volume, float rate, float pan) {
  if (!output_) return;
  auto it = sounds_.find(name);
  if (it == sounds_.end()) return;
  // Also silences negative volumes, and a NaN.
  if (!(volume > 0.001f)) return;
  const float decibels = 20.0f * std::log10(volume);
  const float side = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
  // A refusal (every voice busy, say) just means this one is not heard.
  (void)output_->start(name, it->second, decibels, static_cast<double>(rate), side);
}

}  // namespace engine
