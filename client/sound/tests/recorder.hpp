#pragma once
// A sound player whose mixer only records what it is asked to start, for the
// player's tests and for the game's own tests of the cues it hands over.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/sound/player.hpp"

namespace sounds::testing {

// What reached the mixer: volumes back in linear form.
struct Started {
  std::string name;
  float volume;
  double rate;
  float pan;
  size_t frames;
};

class Recorder final : public engine::Mixer {
 public:
  explicit Recorder(std::shared_ptr<std::vector<Started>> log) : log_(std::move(log)) {}
  bool start(std::string_view name, const engine::SoundRef& sound, float decibels, double rate,
             float pan) override {
    log_->push_back(
        {std::string(name), std::pow(10.0f, decibels / 20.0f), rate, pan, sound->frame_count()});
    return true;
  }

 private:
  std::shared_ptr<std::vector<Started>> log_;
};

struct Player {
  std::shared_ptr<std::vector<Started>> log = std::make_shared<std::vector<Started>>();
  Sfx sfx;

  explicit Player(const std::filesystem::path& folder = "no/such/folder")
      : sfx(Sfx::create(
            engine::Audio(std::unique_ptr<engine::Mixer>(std::make_unique<Recorder>(log))),
            folder)) {}

  std::vector<Started> take() {
    std::vector<Started> out = std::move(*log);
    log->clear();
    return out;
  }
};

// No jitter, so every play has rate 1 and exactly its base volume.
inline AudioSettings steady() {
  AudioSettings s;
  s.pitch_jitter = 0.0f;
  s.volume_jitter = 0.0f;
  return s;
}

}  // namespace sounds::testing
