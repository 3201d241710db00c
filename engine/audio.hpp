#pragma once
// The audio output: a table of named sounds and one-shot playback of them with
// a volume, a playback rate and a left/right pan, on the default output device.
//
// Sections:
//   [Sounds]  Sound, the stored frames
//   [Mixer]   where started sounds go: the platform mixer, or a test's recorder
//   [Audio]   the table and its play rules

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace engine {

// ---------------------------------------------------------------- [Sounds]

// One stored sound. Immutable once stored, and shared by reference count with
// the mixer while a copy of it plays, so replacing a table entry never cuts a
// sound that is playing.
struct Sound {
  std::vector<float> frames;  // stereo pairs: left, right, left, right, ...
  uint32_t sample_rate = 0;
  bool mono = false;          // both channels are equal throughout

  size_t frame_count() const { return frames.size() / 2; }
};
using SoundRef = std::shared_ptr<const Sound>;

// ----------------------------------------------------------------- [Mixer]

// Where started sounds go. The real one mixes on a thread of its own inside
// the platform library; tests put a recorder here.
class Mixer {
 public:
  virtual ~Mixer() = default;
  // A sound was stored: the mixer may prepare it before it is first started.
  virtual void prepare(const SoundRef& /*sound*/) {}
  // Starts one playback that runs to its end. `decibels` is the volume
  // (0 dB plays as stored), `rate` the playback-rate factor (1 is the stored
  // speed and pitch), `pan` from −1 (full left) through 0 (each channel as
  // stored) to +1 (full right), with the same power at every pan. False when
  // the mixer refuses, for example because every voice is busy.
  virtual bool start(std::string_view name, const SoundRef& sound, float decibels, double rate, float pan) = 0;
  // The bytes of sound data the mixer holds of its own beside the stored
  // frames, for measurements.
  virtual size_t held_bytes() const { return 0; }
};

// The platform mixer on the default output device, or the reason it can't be
// opened. `voices` bounds how many sounds play at once.
tl::expected<std::unique_ptr<Mixer>, std::string> open_default_mixer(size_t voices = 64);

// The platform mixer playing into memory instead of to a device, for tests
// and measurements: they hear the mix a stereo device would play, as many
// frames as they ask for at the moment they ask, however fast the machine.
class LoopbackMixer : public Mixer {
 public:
  // Mixes the next frames.size() / 2 stereo frames (left, right, ...) of the
  // output at the rate the mixer was opened with.
  virtual void render(std::span<float> frames) = 0;
};
tl::expected<std::unique_ptr<LoopbackMixer>, std::string> open_loopback_mixer(
    uint32_t sample_rate = 44100, size_t voices = 64);

// ----------------------------------------------------------------- [Audio]

class Audio {
 public:
  // Opens the default output device. Without a usable one the output is
  // absent, the note says "no audio: {}" and every play is silent; storing
  // sounds still works.
  Audio();
  // An output already opened (or the reason there is none).
  explicit Audio(tl::expected<std::unique_ptr<Mixer>, std::string> output);

  // "audio on", or "no audio: {}"; the owner may append to it.
  const std::string& note() const { return note_; }
  void set_note(std::string note) { note_ = std::move(note); }
  bool has_output() const { return output_ != nullptr; }

  // Stores a mono buffer under `name` (each sample becomes the frame (s, s)),
  // replacing a sound of that name.
  void add(std::string_view name, std::span<const float> samples, uint32_t sample_rate);
  // Decodes a whole sound file (Ogg Vorbis, WAV, FLAC or MP3) and stores it,
  // replacing a sound of that name. On failure nothing is stored and the
  // result is "can't read {path}: {decoder's reason}".
  tl::expected<void, std::string> add_file(std::string_view name, const std::filesystem::path& path);
  // Exact, case-sensitive names.
  bool has(std::string_view name) const;
  SoundRef find(std::string_view name) const;

  void play(std::string_view name, float volume, float rate) { play_panned(name, volume, rate, 0.0f); }
  // Starts one playback of a stored sound. Without an output, for an unknown
  // name, or at a volume of 0.001 or less (negative ones included), nothing
  // happens; a refused start is ignored. The caller never learns which.
  void play_panned(std::string_view name, float volume, float rate, float pan);

 private:
  void store(std::string_view name, Sound sound);

  std::unique_ptr<Mixer> output_;
  std::string note_;
  std::map<std::string, SoundRef, std::less<>> sounds_;
};

// What decoding one file took, for tests and measurements of the work a
// hostile file can cause.
struct DecodeWork {
  size_t decoder_opens = 0;  // times a decoder library was started on the file
  size_t reads = 0;          // reads that reached the file
};

// Decodes a whole sound file into stereo frames: the decoder's reason on
// failure. Files with more than two channels keep their first two. `work`,
// when given, is added to.
tl::expected<Sound, std::string> decode_file(const std::filesystem::path& path,
                                             DecodeWork* work = nullptr);

}  // namespace engine
