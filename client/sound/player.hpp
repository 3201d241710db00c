#pragma once
// The client's sound player and its settings.
//
// Sections:
//   [Settings]  AudioSettings, the table `audio` of "audio.toml"
//   [Cues]      Cue: one request to be heard, as the game's rules produce them
//   [Player]    Sfx: builds every sound into the audio output and plays cues
//               with jitter, ducking and distance fall-off
//   [Dump]      dump: the built-in sounds as WAV files
//
// The sounds themselves are computed in builtin.hpp from the building
// blocks of synth.hpp.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "engine/audio.hpp"

namespace sounds {

// -------------------------------------------------------------- [Settings]

struct AudioSettings {
  float master = 0.8f;          // factor on every sound
  float ui = 0.7f;              // factor on the interface sounds
  float abilities = 0.8f;       // factor on the sounds of the fight
  bool muted = false;           // true: nothing is played at all
  float pitch_jitter = 0.04f;   // each play's rate is 1 ± up to this
  float volume_jitter = 0.08f;  // each play's volume is scaled by 1 ± up to this
  float nope_every = 0.12f;     // seconds between two "refused" sounds

  bool operator==(const AudioSettings&) const = default;
};

// Reads the whole text of "audio.toml". Only the table `audio` is read (its
// absence gives the defaults); each key is optional. A syntax fault, a value
// of the wrong type, a number that is not finite, or a pitch_jitter of 1 or
// more either way (which could stop or reverse playback) gives the placed
// fault text; keeping the values in force is then the caller's part.
tl::expected<AudioSettings, std::string> parse_settings(std::string_view text);

// ------------------------------------------------------------------ [Cues]

// One request to be heard. Sound names are ability ids or built-in names.
struct Cue {
  // An ability press was accepted; `sound` is the ability's id.
  struct Press {
    std::string sound;
  };
  struct Refused {};
  struct Queued {};
  // An ability with a long cooldown became ready.
  struct Ready {};
  // The own cast was interrupted.
  struct Interrupted {};
  // A chat line arrived.
  struct Chat {};
  struct Ping {
    bool warning = false;
  };
  // The own player died; everything else is quartered for a second.
  struct Died {};
  // The own player killed someone.
  struct Kill {};
  // A sound of the own player's action heard without position (the own swing).
  struct Own {
    std::string sound;
  };
  // The own player was hit: by an ability (strong) or a swing.
  struct Hit {
    bool strong = false;
    std::string sound;
  };
  // Another player's sound; pan from −1 (left) to +1 (right) as the camera sees it.
  struct Heard {
    float distance = 0.0f;
    float pan = 0.0f;
    std::string sound;
  };

  using Variant = std::variant<Press, Refused, Queued, Ready, Interrupted, Chat, Ping, Died, Kill, Own, Hit, Heard>;
  Variant what;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Cue(V&& v) : what(std::forward<V>(v)) {}  // NOLINT: a cue is any of its variants
};

// ---------------------------------------------------------------- [Player]

// "assets/sounds" in the working folder when it exists, else beside the
// running program (the same rule as the configuration folder).
std::filesystem::path sound_folder();

struct Sfx {
  engine::Audio audio;
  // State of the jitter's xorshift generator.
  uint32_t rng = 0x9E3779B9u;
  // Times on the client clock, in seconds since start.
  double last_refused = std::numeric_limits<double>::lowest();  // so the first refusal sounds
  double duck_until = 0.0;  // sounds play at a quarter volume until then
  double now = 0.0;         // the time of the latest cue
  bool silenced = false;    // the player's in-game mute, apart from the settings' `muted`

  // The default output device and sound_folder().
  static Sfx create();
  // Every built-in sound into `audio`, each replaced by a file of its name in
  // `folder` when one reads, then every further file of the folder (in name
  // order) under its stem. The files read are listed in the audio's note.
  static Sfx create(engine::Audio audio, const std::filesystem::path& folder);

  // Plays what the cue asks for with the settings passed (nothing is kept of
  // them). `now` is the client clock in seconds.
  void cue(const Cue& cue, double now, const AudioSettings& settings);

 private:
  // One play: two draws of jitter, then the output's own rules.
  void play(std::string_view name, float base, float pan, const AudioSettings& settings);
  float ducked(float base) const { return now < duck_until ? base * 0.25f : base; }
  float ducked_unless_death(std::string_view name, float base) const {
    return name == "death" ? base : ducked(base);
  }
};

// ------------------------------------------------------------------ [Dump]

// The 44-byte header and 16-bit samples of a mono 44100 Hz WAV file.
std::vector<uint8_t> wav_bytes(const std::vector<float>& samples);

// Creates `folder` (with its parents) and writes every built-in sound into it
// as "{name}.wav", as computed, whatever the sound folder holds. The first
// failure ends it: files written before stay whole, and the one that failed
// is left as it was (see base::platform::write_regular). Success gives the
// line to print, "sounds written to {folder}".
tl::expected<std::string, std::string> dump(const std::filesystem::path& folder);

}  // namespace sounds
