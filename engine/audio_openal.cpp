// The platform mixer: OpenAL on the default output device, mixing on its own
// thread. Every sound becomes one buffer; a fixed pool of sources plays them.

#include <cmath>
#include <unordered_map>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <fmt/format.h>

#include "engine/audio.hpp"

namespace engine {
namespace {

std::string alc_error_text(ALCdevice* device) {
  const ALCenum code = alcGetError(device);
  const ALCchar* text = alcGetString(device, code);
  return text ? std::string(text) : fmt::format("error {}", code);
}

class OpenAlMixer final : public Mixer {
 public:
  OpenAlMixer(ALCdevice* device, ALCcontext* context) : device_(device), context_(context) {
    float_samples_ = alIsExtensionPresent("AL_EXT_FLOAT32") == AL_TRUE;
    spatialize_ = alIsExtensionPresent("AL_SOFT_source_spatialize") == AL_TRUE;
  }

  OpenAlMixer(const OpenAlMixer&) = delete;
  OpenAlMixer& operator=(const OpenAlMixer&) = delete;

  ~OpenAlMixer() override {
    make_current();
    for (Voice& v : voices_) {
      alSourceStop(v.source);
      alSourcei(v.source, AL_BUFFER, 0);
      alDeleteSources(1, &v.source);
    }
    for (auto& [sound, buffer] : buffers_) alDeleteBuffers(1, &buffer.id);
    if (alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
  }

  // Makes up to `count` sources; false when not even one could be made.
  bool make_voices(size_t count) {
    make_current();
    for (size_t i = 0; i < count; ++i) {
      ALuint source = 0;
      alGetError();
      alGenSources(1, &source);
      if (alGetError() != AL_NO_ERROR) break;
      // Positions only pan: relative to the listener, one metre away, no
      // fall-off with distance. Volumes above 1 are allowed to amplify.
      alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
      alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
      alSourcef(source, AL_MAX_GAIN, 16.0f);
      voices_.push_back(Voice{source, nullptr});
    }
    return !voices_.empty();
  }

  void prepare(const SoundRef& sound) override {
    make_current();
    release_finished();
    buffer_for(sound);
  }

  bool start(std::string_view /*name*/, const SoundRef& sound, float decibels, double rate, float pan) override {
    if (!sound || sound->frame_count() == 0) return false;
    if (!std::isfinite(decibels) || !std::isfinite(rate) || rate <= 0.0) return false;
    make_current();
    release_finished();
    Voice* voice = nullptr;
    for (Voice& v : voices_) {
      if (!v.playing) {
        voice = &v;
        break;
      }
    }
    if (!voice) return false;
    const ALuint buffer = buffer_for(sound);
    if (buffer == 0) return false;

    alGetError();
    const ALuint source = voice->source;
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcef(source, AL_GAIN, std::pow(10.0f, decibels / 20.0f));
    alSourcef(source, AL_PITCH, static_cast<float>(rate));
    const float angle = pan * 1.5707964f;
    alSource3f(source, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
    // A stereo sound keeps its own channels in the centre and is folded to
    // one point only when it has to be panned.
    if (!sound->mono && spatialize_) {
      alSourcei(source, AL_SOURCE_SPATIALIZE_SOFT, pan != 0.0f ? AL_TRUE : AL_FALSE);
    }
    alSourcePlay(source);
    if (alGetError() != AL_NO_ERROR) {
      alSourceStop(source);
      alSourcei(source, AL_BUFFER, 0);
      return false;
    }
    voice->playing = sound;
    return true;
  }

 private:
  struct Voice {
    ALuint source;
    SoundRef playing;  // keeps the sound's frames alive while its buffer plays
  };
  struct Buffer {
    std::weak_ptr<const Sound> sound;
    ALuint id;
  };

  void make_current() {
    if (alcGetCurrentContext() != context_) alcMakeContextCurrent(context_);
  }

  // Frees the voices whose playback ended, then deletes the buffers of sounds
  // that nobody holds any more: a buffer that is still attached to a source
  // can't be deleted, so this waits until its last playback is over.
  void release_finished() {
    for (Voice& v : voices_) {
      if (!v.playing) continue;
      ALint state = AL_STOPPED;
      alGetSourcei(v.source, AL_SOURCE_STATE, &state);
      if (state != AL_PLAYING) {
        alSourcei(v.source, AL_BUFFER, 0);
        v.playing = nullptr;
      }
    }
    for (auto it = buffers_.begin(); it != buffers_.end();) {
      if (it->second.sound.expired()) {
        alDeleteBuffers(1, &it->second.id);
        it = buffers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  ALuint buffer_for(const SoundRef& sound) {
    auto it = buffers_.find(sound.get());
    if (it != buffers_.end()) return it->second.id;
    if (sound->frame_count() == 0) return 0;

    alGetError();
    ALuint id = 0;
    alGenBuffers(1, &id);
    if (alGetError() != AL_NO_ERROR) return 0;
    const size_t channels = sound->mono ? 1 : 2;
    const size_t count = sound->frame_count() * channels;
    const auto rate = static_cast<ALsizei>(sound->sample_rate);
    if (float_samples_) {
      std::vector<float> data;
      if (sound->mono) {
        data.reserve(count);
        for (size_t i = 0; i < sound->frame_count(); ++i) data.push_back(sound->frames[2 * i]);
      }
      const float* samples = sound->mono ? data.data() : sound->frames.data();
      alBufferData(id, sound->mono ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32, samples,
                   static_cast<ALsizei>(count * sizeof(float)), rate);
    } else {
      std::vector<int16_t> data;
      data.reserve(count);
      for (size_t i = 0; i < sound->frame_count(); ++i) {
        for (size_t c = 0; c < channels; ++c) {
          const float s = std::fmin(std::fmax(sound->frames[2 * i + c], -1.0f), 1.0f);
          data.push_back(static_cast<int16_t>(s * 32767.0f));
        }
      }
      alBufferData(id, sound->mono ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, data.data(),
                   static_cast<ALsizei>(count * sizeof(int16_t)), rate);
    }
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &id);
      return 0;
    }
    buffers_.emplace(sound.get(), Buffer{sound, id});
    return id;
  }

  ALCdevice* device_;
  ALCcontext* context_;
  bool float_samples_ = false;
  bool spatialize_ = false;
  std::vector<Voice> voices_;
  std::unordered_map<const Sound*, Buffer> buffers_;
};

}  // namespace

tl::expected<std::unique_ptr<Mixer>, std::string> open_default_mixer(size_t voices) {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) return tl::unexpected(fmt::format("can't open the default output device ({})", alc_error_text(nullptr)));
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (!context) {
    std::string why = alc_error_text(device);
    alcCloseDevice(device);
    return tl::unexpected(fmt::format("can't start the mixer ({})", why));
  }
  alcMakeContextCurrent(context);
  auto mixer = std::make_unique<OpenAlMixer>(device, context);
  if (!mixer->make_voices(voices)) return tl::unexpected(std::string("the mixer has no voices"));
  return std::unique_ptr<Mixer>(std::move(mixer));
}

}  // namespace engine
