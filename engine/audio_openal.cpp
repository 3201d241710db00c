// The platform mixer: OpenAL, mixing on a thread of its own (or, on a
// loopback device, on the caller's while it renders). A fixed pool of voices
// plays the sounds; a voice is a pair of sources started together, one heard
// only on the left output channel and one only on the right, so that the pan
// is our own constant-power law and not the library's spatialisation, whose
// law differs between its versions and output modes (a mono source placed by
// angle reached full right at about 0.6 and played the centre 4.5 dB quieter
// per channel than a hard pan). Each source plays one channel of the sound
// from a mono buffer, placed hard at its own side: there the library's stereo
// panning gives that side the whole signal and the other side none. (On a
// surround output its panner spreads a hard side over that side's speakers.)

#include <array>
#include <cassert>
#include <climits>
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
    for (auto& [sound, buffers] : buffers_) alDeleteBuffers(buffers.count, buffers.ids.data());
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
      for (size_t side = 0; side < 2; ++side) {
        // Hard left or hard right of the listener wherever it turns, with no
        // fall-off with distance. Gains above 1 are allowed to amplify.
        const ALuint source = sources[side];
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, side == 0 ? -1.0f : 1.0f, 0.0f, 0.0f);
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

  size_t held_bytes() const override { return held_bytes_; }

  void render(std::span<float> frames) override {
    assert(render_ && frames.size() % 2 == 0);
    render_(device_, frames.data(), static_cast<ALCsizei>(frames.size() / 2));
  }

 private:
  struct Voice {
    std::array<ALuint, 2> sources;  // left, right
    SoundRef playing;               // keeps the sound's frames alive while its buffers play
  };
  // A sound as one mono buffer per channel; a mono sound's two sides share
  // one.
  struct Buffers {
    std::weak_ptr<const Sound> sound;
    std::array<ALuint, 2> ids;  // left, right
    ALsizei count;              // distinct buffers in `ids`
    size_t bytes;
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
        alDeleteBuffers(it->second.count, it->second.ids.data());
        held_bytes_ -= it->second.bytes;
        it = buffers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const Buffers* buffers_for(const SoundRef& sound) {
    auto it = buffers_.find(sound.get());
    if (it != buffers_.end()) return &it->second;
    const size_t frames = sound->frame_count();
    const size_t sample_bytes = float_samples_ ? sizeof(float) : sizeof(int16_t);
    if (frames == 0 || frames > static_cast<size_t>(INT_MAX) / sample_bytes) return nullptr;

    alGetError();
    const ALsizei count = sound->mono ? 1 : 2;
    std::array<ALuint, 2> ids{};
    alGenBuffers(count, ids.data());
    if (alGetError() != AL_NO_ERROR) return nullptr;
    if (count == 1) ids[1] = ids[0];
    // One channel at a time through the same scratch buffer: the library
    // copies it, and the sound never has more than one extra channel of it
    // held on the way.
    const auto upload = [&](ALenum format, auto convert) {
      std::vector<decltype(convert(0.0f))> scratch(frames);
      for (size_t side = 0; side < static_cast<size_t>(count); ++side) {
        for (size_t i = 0; i < frames; ++i) scratch[i] = convert(sound->frames[2 * i + side]);
        alBufferData(ids[side], format, scratch.data(), static_cast<ALsizei>(frames * sample_bytes),
                     static_cast<ALsizei>(sound->sample_rate));
      }
    };
    if (float_samples_) {
      upload(AL_FORMAT_MONO_FLOAT32, [](float s) { return s; });
    } else {
      upload(AL_FORMAT_MONO16, [](float s) {
        return static_cast<int16_t>(std::fmin(std::fmax(s, -1.0f), 1.0f) * 32767.0f);
      });
    }
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(count, ids.data());
      return nullptr;
    }
    const size_t bytes = static_cast<size_t>(count) * frames * sample_bytes;
    held_bytes_ += bytes;
    return &buffers_.emplace(sound.get(), Buffers{sound, ids, count, bytes}).first->second;
  }

  ALCdevice* device_;
  ALCcontext* context_;
  LPALCRENDERSAMPLESSOFT render_;
  bool float_samples_ = false;
  std::vector<Voice> voices_;
  std::unordered_map<const Sound*, Buffers> buffers_;
  size_t held_bytes_ = 0;
};

// The mixer on an opened device, which it then owns, or the reason there is
// none (the device closed).
tl::expected<std::unique_ptr<OpenAlMixer>, std::string> start_mixer(
    ALCdevice* device, size_t voices, std::span<const ALCint> settings,
    LPALCRENDERSAMPLESSOFT render) {
  // Our pan law holds only without the library's head-related filters, which
  // would let each side through to both ears.
  std::vector<ALCint> attributes(settings.begin(), settings.end());
  if (alcIsExtensionPresent(device, "ALC_SOFT_HRTF") == ALC_TRUE) {
    attributes.push_back(ALC_HRTF_SOFT);
    attributes.push_back(ALC_FALSE);
  }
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
