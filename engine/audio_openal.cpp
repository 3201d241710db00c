// The platform mixer: OpenAL, mixing on a thread of its own (or, on a
// loopback device, on the caller's while it renders). A fixed pool of voices
// plays the sounds; a voice is a pair of sources started together, one
// feeding only the left output channel and one only the right, so that the
// pan is our own constant-power law and not the library's spatialisation,
// whose law differs between its versions and output modes (a mono source
// placed by angle reached full right at about 0.6 and played the centre
// 4.5 dB quieter per channel than a hard pan).

#include <array>
#include <cassert>
#include <cmath>
#include <numbers>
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

class OpenAlMixer final : public LoopbackMixer {
 public:
  // `render` is set on a loopback device only.
  OpenAlMixer(ALCdevice* device, ALCcontext* context, LPALCRENDERSAMPLESSOFT render)
      : device_(device), context_(context), render_(render) {
    float_samples_ = alIsExtensionPresent("AL_EXT_FLOAT32") == AL_TRUE;
    direct_channels_ = alIsExtensionPresent("AL_SOFT_direct_channels") == AL_TRUE;
  }

  OpenAlMixer(const OpenAlMixer&) = delete;
  OpenAlMixer& operator=(const OpenAlMixer&) = delete;

  ~OpenAlMixer() override {
    make_current();
    for (Voice& v : voices_) {
      alSourceStopv(2, v.sources.data());
      for (ALuint source : v.sources) alSourcei(source, AL_BUFFER, 0);
      alDeleteSources(2, v.sources.data());
    }
    for (auto& [sound, buffers] : buffers_) alDeleteBuffers(2, buffers.ids.data());
    if (alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
  }

  // Makes up to `count` voices; false when not even one could be made.
  bool make_voices(size_t count) {
    make_current();
    for (size_t i = 0; i < count; ++i) {
      std::array<ALuint, 2> sources{};
      alGetError();
      alGenSources(2, sources.data());
      if (alGetError() != AL_NO_ERROR) break;
      for (ALuint source : sources) {
        // Each channel of the buffer goes straight to the output channel of
        // the same name, at the listener, with no fall-off with distance.
        // Gains above 1 are allowed to amplify.
        if (direct_channels_) alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        alSourcef(source, AL_MAX_GAIN, 16.0f);
      }
      voices_.push_back(Voice{sources, nullptr});
    }
    return !voices_.empty();
  }

  void prepare(const SoundRef& sound) override {
    make_current();
    release_finished();
    buffers_for(sound);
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
    const Buffers* buffers = buffers_for(sound);
    if (!buffers) return false;

    alGetError();
    const std::array<float, 2> gains = pan_gains(pan);
    const float volume = std::pow(10.0f, decibels / 20.0f);
    for (size_t side = 0; side < 2; ++side) {
      const ALuint source = voice->sources[side];
      alSourcei(source, AL_BUFFER, static_cast<ALint>(buffers->ids[side]));
      alSourcef(source, AL_GAIN, volume * gains[side]);
      alSourcef(source, AL_PITCH, static_cast<float>(rate));
    }
    // Started in one call, the two halves begin on the same sample and, at
    // the same pitch, stay together to the end.
    alSourcePlayv(2, voice->sources.data());
    if (alGetError() != AL_NO_ERROR) {
      alSourceStopv(2, voice->sources.data());
      for (ALuint source : voice->sources) alSourcei(source, AL_BUFFER, 0);
      return false;
    }
    voice->playing = sound;
    return true;
  }

  void render(std::span<float> frames) override {
    assert(render_ && frames.size() % 2 == 0);
    render_(device_, frames.data(), static_cast<ALCsizei>(frames.size() / 2));
  }

 private:
  struct Voice {
    std::array<ALuint, 2> sources;  // left, right
    SoundRef playing;               // keeps the sound's frames alive while its buffers play
  };
  // A sound as two stereo buffers: its left channel with a silent right, and
  // its right channel with a silent left.
  struct Buffers {
    std::weak_ptr<const Sound> sound;
    std::array<ALuint, 2> ids;
  };

  // The gains of the left and right channel for a pan from −1 (full left) to
  // +1 (full right): a constant-power law, sqrt(2) times the cosine and sine
  // of (pan + 1) · π/4. The centre plays each channel as stored, a hard pan
  // plays its side 3 dB louder and the other not at all, and the sum of both
  // sides' power is the same at every pan.
  static std::array<float, 2> pan_gains(float pan) {
    const double angle = (static_cast<double>(pan) + 1.0) * std::numbers::pi / 4.0;
    const double left = std::cos(angle), right = std::sin(angle);
    // The cosine of π/2 is not quite 0 in floating point; a hard pan is silent.
    return {static_cast<float>(std::numbers::sqrt2 * (left < 1e-9 ? 0.0 : left)),
            static_cast<float>(std::numbers::sqrt2 * (right < 1e-9 ? 0.0 : right))};
  }

  void make_current() {
    if (alcGetCurrentContext() != context_) alcMakeContextCurrent(context_);
  }

  // Frees the voices whose playback ended, then deletes the buffers of sounds
  // that nobody holds any more: a buffer that is still attached to a source
  // can't be deleted, so this waits until its last playback is over.
  void release_finished() {
    for (Voice& v : voices_) {
      if (!v.playing) continue;
      bool playing = false;
      for (ALuint source : v.sources) {
        ALint state = AL_STOPPED;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        playing = playing || state == AL_PLAYING;
      }
      if (!playing) {
        for (ALuint source : v.sources) alSourcei(source, AL_BUFFER, 0);
        v.playing = nullptr;
      }
    }
    for (auto it = buffers_.begin(); it != buffers_.end();) {
      if (it->second.sound.expired()) {
        alDeleteBuffers(2, it->second.ids.data());
        it = buffers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const Buffers* buffers_for(const SoundRef& sound) {
    auto it = buffers_.find(sound.get());
    if (it != buffers_.end()) return &it->second;
    if (sound->frame_count() == 0) return nullptr;

    alGetError();
    std::array<ALuint, 2> ids{};
    alGenBuffers(2, ids.data());
    if (alGetError() != AL_NO_ERROR) return nullptr;
    const size_t frames = sound->frame_count();
    const auto rate = static_cast<ALsizei>(sound->sample_rate);
    for (size_t side = 0; side < 2; ++side) {
      if (float_samples_) {
        std::vector<float> data(frames * 2, 0.0f);
        for (size_t i = 0; i < frames; ++i) data[2 * i + side] = sound->frames[2 * i + side];
        alBufferData(ids[side], AL_FORMAT_STEREO_FLOAT32, data.data(),
                     static_cast<ALsizei>(data.size() * sizeof(float)), rate);
      } else {
        std::vector<int16_t> data(frames * 2, 0);
        for (size_t i = 0; i < frames; ++i) {
          const float s = std::fmin(std::fmax(sound->frames[2 * i + side], -1.0f), 1.0f);
          data[2 * i + side] = static_cast<int16_t>(s * 32767.0f);
        }
        alBufferData(ids[side], AL_FORMAT_STEREO16, data.data(),
                     static_cast<ALsizei>(data.size() * sizeof(int16_t)), rate);
      }
    }
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(2, ids.data());
      return nullptr;
    }
    return &buffers_.emplace(sound.get(), Buffers{sound, ids}).first->second;
  }

  ALCdevice* device_;
  ALCcontext* context_;
  LPALCRENDERSAMPLESSOFT render_;
  bool float_samples_ = false;
  bool direct_channels_ = false;
  std::vector<Voice> voices_;
  std::unordered_map<const Sound*, Buffers> buffers_;
};

// The mixer on an opened device, which it then owns, or the reason there is
// none (the device closed).
tl::expected<std::unique_ptr<OpenAlMixer>, std::string> start_mixer(
    ALCdevice* device, size_t voices, std::span<const ALCint> settings,
    LPALCRENDERSAMPLESSOFT render) {
  std::vector<ALCint> attributes(settings.begin(), settings.end());
  attributes.push_back(0);
  ALCcontext* context = alcCreateContext(device, attributes.data());
  if (!context) {
    std::string why = alc_error_text(device);
    alcCloseDevice(device);
    return tl::unexpected(fmt::format("can't start the mixer ({})", why));
  }
  alcMakeContextCurrent(context);
  auto mixer = std::make_unique<OpenAlMixer>(device, context, render);
  if (!mixer->make_voices(voices)) return tl::unexpected(std::string("the mixer has no voices"));
  return mixer;
}

}  // namespace

tl::expected<std::unique_ptr<Mixer>, std::string> open_default_mixer(size_t voices) {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) {
    return tl::unexpected(
        fmt::format("can't open the default output device ({})", alc_error_text(nullptr)));
  }
  return start_mixer(device, voices, {}, nullptr);
}

tl::expected<std::unique_ptr<LoopbackMixer>, std::string> open_loopback_mixer(uint32_t sample_rate,
                                                                              size_t voices) {
  if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE) {
    return tl::unexpected(std::string("no loopback device in this OpenAL"));
  }
  const auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  const auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
      alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
  const auto render =
      reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!open || !supported || !render) {
    return tl::unexpected(std::string("no loopback device in this OpenAL"));
  }
  ALCdevice* device = open(nullptr);
  if (!device) {
    return tl::unexpected(
        fmt::format("can't open a loopback device ({})", alc_error_text(nullptr)));
  }
  const auto rate = static_cast<ALCint>(sample_rate);
  if (supported(device, rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT) != ALC_TRUE) {
    alcCloseDevice(device);
    return tl::unexpected(
        fmt::format("a loopback device can't mix stereo floats at {} Hz", sample_rate));
  }
  const ALCint settings[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                             ALC_FLOAT_SOFT,           ALC_FREQUENCY,   rate};
  tl::expected<std::unique_ptr<OpenAlMixer>, std::string> mixer =
      start_mixer(device, voices, settings, render);
  if (!mixer) return tl::unexpected(mixer.error());
  return std::unique_ptr<LoopbackMixer>(std::move(*mixer));
}

}  // namespace engine
