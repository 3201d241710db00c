#include "client/sound/player.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "client/sound/builtin.hpp"
#include "client/sound/synth.hpp"
#include "base/config_path.hpp"
#include "base/toml_reader.hpp"
#include "base/utf8.hpp"

namespace sounds {

// -------------------------------------------------------------- [Settings]

namespace {

using toml_reader::Read;

// A jitter of 1 or more could draw a playback rate of zero or below, which
// stops or reverses a sound; a NaN or infinity would reach the mixer as such.
Read<float> read_pitch_jitter(const toml::node& value) {
  Read<float> jitter = toml_reader::read_finite_f32(value);
  if (jitter && !(std::abs(*jitter) < 1.0f)) {
    return tl::unexpected(toml_reader::invalid_value(value, "a pitch_jitter between -1 and 1, both excluded"));
  }
  return jitter;
}

Read<AudioSettings> read_audio(const toml::node& value) {
  AudioSettings s;
  toml_reader::Done done = toml_reader::Record(value, "struct AudioSettings")
                               .table_only()
                               .field("master", s.master, toml_reader::read_finite_f32)
                               .field("ui", s.ui, toml_reader::read_finite_f32)
                               .field("abilities", s.abilities, toml_reader::read_finite_f32)
                               .field("muted", s.muted)
                               .field("pitch_jitter", s.pitch_jitter, read_pitch_jitter)
                               .field("volume_jitter", s.volume_jitter, toml_reader::read_finite_f32)
                               .field("nope_every", s.nope_every, toml_reader::read_finite_f32)
                               .read();
  if (!done) return tl::unexpected(std::move(done.error()));
  return s;
}

}  // namespace

tl::expected<AudioSettings, std::string> parse_settings(std::string_view text) {
  return toml_reader::read_text<AudioSettings>(text, [](const toml::node& root) -> Read<AudioSettings> {
    AudioSettings settings;
    toml_reader::Done done = toml_reader::Record(root, "struct File").field("audio", settings, read_audio).read();
    if (!done) return tl::unexpected(std::move(done.error()));
    return settings;
  });
}

// ---------------------------------------------------------------- [Player]

namespace {

constexpr std::string_view file_extensions[] = {"ogg", "wav", "flac", "mp3"};

// The stem and extension of a folder entry when both are UTF-8 text.
struct FileName {
  std::string stem;
  std::string extension;
};
std::optional<FileName> split_name(const std::filesystem::path& path) {
  if (!path.has_extension()) return std::nullopt;
  FileName name{path.stem().string(), path.extension().string().substr(1)};
  if (!base::valid_utf8(name.stem) || !base::valid_utf8(name.extension)) return std::nullopt;
  return name;
}

}  // namespace

std::filesystem::path sound_folder() {
  return base::Folders::of_process().find(std::filesystem::path("assets") / "sounds");
}

Sfx Sfx::create() { return create(engine::Audio(), sound_folder()); }

Sfx Sfx::create(engine::Audio audio, const std::filesystem::path& folder) {
  std::vector<std::string> from_files;

  for (NamedSound& sound : all_sounds()) {
    std::optional<std::filesystem::path> file;
    for (std::string_view extension : file_extensions) {
      std::filesystem::path candidate = folder / fmt::format("{}.{}", sound.name, extension);
      std::error_code error;
      if (std::filesystem::exists(candidate, error)) {
        file = std::move(candidate);
        break;
      }
    }
    if (file) {
      tl::expected<void, std::string> added = audio.add_file(sound.name, *file);
      if (added) {
        from_files.emplace_back(sound.name);
        continue;
      }
      std::fprintf(stderr, "%s\n", fmt::format("{}: {}; using the built-in sound", sound.name, added.error()).c_str());
    }
    audio.add(sound.name, sound.samples, sample_rate);
  }

  // Further files add sounds under their stems, in name order so that every
  // machine picks the same file when two share a stem. An entry that can't be
  // read (a dangling link, a pipe, a folder) fails to load below and is
  // skipped. A failure to read the folder itself ends the listing with the
  // entries read so far: the standard iterator can't be moved past it.
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  for (const std::filesystem::path& path : entries) {
    std::optional<FileName> name = split_name(path.filename());
    if (!name) continue;
    if (std::find(std::begin(file_extensions), std::end(file_extensions), name->extension) ==
        std::end(file_extensions)) {
      continue;
    }
    if (audio.has(name->stem)) continue;
    if (audio.add_file(name->stem, path)) from_files.push_back(name->stem);
  }

  if (!from_files.empty()) {
    audio.set_note(fmt::format("{} · from files: {}", audio.note(), fmt::join(from_files, ", ")));
  }
  return Sfx{std::move(audio)};
}

void Sfx::play(std::string_view name, float base, float pan, const AudioSettings& settings) {
  rng = xorshift(rng);
  const float r1 = white_of(rng);
  rng = xorshift(rng);
  const float r2 = white_of(rng);
  const float rate = r1 * settings.pitch_jitter + 1.0f;
  const float volume = (r2 * settings.volume_jitter + 1.0f) * base;
  audio.play_panned(name, volume, rate, pan);
}

void Sfx::cue(const Cue& cue, double time, const AudioSettings& settings) {
  now = time;
  if (silenced || settings.muted) return;
  const float ma = settings.master * settings.abilities;  // the fight's level
  const float mu = settings.ui * settings.master;         // the interface's level

  struct Visit {
    Sfx& sfx;
    const AudioSettings& s;
    float ma, mu;

    void operator()(const Cue::Press& c) {
      sfx.play("press", sfx.ducked(0.45f * mu), 0.0f, s);
      sfx.play(c.sound, sfx.ducked_unless_death(c.sound, 0.8f * ma), 0.0f, s);
    }
    void operator()(const Cue::Refused&) {
      // Spaced out, so that mashing a key that can't act is not a drum roll.
      if (sfx.now - sfx.last_refused >= static_cast<double>(s.nope_every)) {
        sfx.play("refused", sfx.ducked(0.45f * mu), 0.0f, s);
        sfx.last_refused = sfx.now;
      }
    }
    void operator()(const Cue::Queued&) { sfx.play("queued", sfx.ducked(0.4f * mu), 0.0f, s); }
    void operator()(const Cue::Ready&) { sfx.play("ready", sfx.ducked(0.3f * mu), 0.0f, s); }
    void operator()(const Cue::Interrupted&) { sfx.play("interrupted", sfx.ducked(0.6f * ma), 0.0f, s); }
    void operator()(const Cue::Chat&) { sfx.play("chat", sfx.ducked(0.25f * mu), 0.0f, s); }
    void operator()(const Cue::Ping& c) {
      sfx.play(c.warning ? "ping_warning" : "ping_info", sfx.ducked(0.5f * mu), 0.0f, s);
    }
    void operator()(const Cue::Died&) {
      sfx.play("death", ma, 0.0f, s);
      sfx.duck_until = sfx.now + 1.0;
    }
    void operator()(const Cue::Kill&) {
      sfx.play("death", 0.85f * ma, 0.0f, s);
      sfx.play("kill", sfx.ducked(0.6f * mu), 0.0f, s);
    }
    void operator()(const Cue::Own& c) { sfx.play(c.sound, sfx.ducked_unless_death(c.sound, 0.55f * ma), 0.0f, s); }
    void operator()(const Cue::Hit& c) {
      const float k = c.strong ? 1.0f : 0.6f;
      sfx.play(c.sound, sfx.ducked_unless_death(c.sound, 0.9f * ma * k), 0.0f, s);
      sfx.play("hurt", sfx.ducked(0.85f * ma * k), 0.0f, s);
    }
    void operator()(const Cue::Heard& c) {
      // Falls to half at 8 m and is gone from 40 m on; swings are quieter.
      float fall = c.distance >= 40.0f ? 0.0f : 1.0f / ((c.distance * 0.125f) * (c.distance * 0.125f) + 1.0f);
      if (c.sound == "swing") fall = fall * 0.6f;
      if (fall > 0.01f) sfx.play(c.sound, sfx.ducked_unless_death(c.sound, 0.8f * ma * fall), 0.8f * c.pan, s);
    }
  };
  std::visit(Visit{*this, settings, ma, mu}, cue.what);
}

}  // namespace sounds
