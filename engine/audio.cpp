#include "engine/audio.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <optional>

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
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

// A descriptor from base::platform::open_regular, closed on leaving.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { base::platform::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// An open file, from some byte on, as the decoder library's virtual file. The
// library reads through it and never takes the descriptor over: given one
// itself, it closes it whenever an open fails, which rules out a second try.
class FileView {
 public:
  FileView(int fd, uint64_t size) : fd_(fd), size_(size) {}
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Opens the file as if it began at byte `start`, with `info` as the
  // library takes it. One at a time: the view serves only what it opened
  // last, and lives as long as that.
  SNDFILE* open(uint64_t start, SF_INFO& info) {
    start_ = std::min(start, size_);
    position_ = 0;
    return sf_open_virtual(&calls, SFM_READ, &info, this);
  }
  // The file's first bytes, however many fit; none when reading fails.
  std::optional<size_t> head(std::span<char> bytes) const {
    return base::platform::read_at(fd_, 0, bytes);
  }

 private:
  static FileView& of(void* view) { return *static_cast<FileView*>(view); }
  sf_count_t length() const { return static_cast<sf_count_t>(size_ - start_); }

  static sf_count_t get_length(void* view) { return of(view).length(); }
  static sf_count_t seek(sf_count_t offset, int whence, void* view) {
    FileView& v = of(view);
    const sf_count_t from = whence == SEEK_CUR ? v.position_ : whence == SEEK_END ? v.length() : 0;
    if (offset < -from) return -1;
    v.position_ = from + offset;
    return v.position_;
  }
  static sf_count_t read(void* into, sf_count_t count, void* view) {
    FileView& v = of(view);
    if (count <= 0 || v.position_ >= v.length()) return 0;
    const auto wanted = static_cast<size_t>(std::min(count, v.length() - v.position_));
    const std::optional<size_t> got =
        base::platform::read_at(v.fd_, v.start_ + static_cast<uint64_t>(v.position_),
                                std::span<char>(static_cast<char*>(into), wanted));
    if (!got) return 0;
    v.position_ += static_cast<sf_count_t>(*got);
    return static_cast<sf_count_t>(*got);
  }
  static sf_count_t write(const void* /*from*/, sf_count_t /*count*/, void* /*view*/) { return 0; }
  static sf_count_t tell(void* view) { return of(view).position_; }
  static inline SF_VIRTUAL_IO calls{get_length, seek, read, write, tell};

  int fd_;
  uint64_t size_;
  uint64_t start_ = 0;
  sf_count_t position_ = 0;
};

// What the decoder library takes a file for when it recognises nothing in
// its contents but the file was opened by a name with this extension. Opened
// through a view it has no name to go by, so open_sound does the same.
struct NamedFormat {
  std::string_view extension;  // lower case, without the dot
  int format;
  int sample_rate;  // raw files only: they carry none of their own
};
constexpr NamedFormat named_formats[] = {
    {"au", SF_FORMAT_RAW | SF_FORMAT_ULAW, 8000},
    {"snd", SF_FORMAT_RAW | SF_FORMAT_ULAW, 8000},
    {"vox", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 8000},
    {"vox8", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 8000},
    {"vox6", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 6000},
    {"gsm", SF_FORMAT_RAW | SF_FORMAT_GSM610, 8000},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0},
};

const NamedFormat* named_format(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return nullptr;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const NamedFormat& f : named_formats) {
    if (f.extension == extension) return &f;
  }
  return nullptr;
}

// The MPEG decoder looks this far into a stream for its first frame before
// it gives up on it as not MPEG audio.
constexpr size_t mpeg_search_bytes = 65536;

// Whether four bytes could begin an MPEG audio frame: the sync bits, and no
// field at a value the standard reserves.
bool could_be_mpeg_frame(const unsigned char* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 &&
         ((b[1] >> 1) & 3) != 0 && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
}

// Opens the file for decoding as the decoder library would open it by name:
// by its contents, or failing that by the extension of `path`.
tl::expected<SoundFile, std::string> open_sound(FileView& view, const std::filesystem::path& path,
                                                SF_INFO& info) {
  info = SF_INFO{};
  SoundFile file(view.open(0, info));
  if (file) return file;
  const std::string reason = sf_strerror(nullptr);
  const NamedFormat* named =
      sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT ? named_format(path) : nullptr;
  if (!named) return tl::unexpected(reason);

  if ((named->format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
    // A raw format is the one kind the library takes from the caller.
    info = SF_INFO{};
    info.format = named->format;
    info.samplerate = named->sample_rate;
    info.channels = 1;
    file.reset(view.open(0, info));
    if (file) return file;
    return tl::unexpected(reason);
  }

  // Any other format the library finds only at the start of a file, and an
  // MPEG stream may begin after junk that its decoder would skip: start the
  // file at each place that could hold the first frame until one opens as
  // MPEG audio.
  std::string head(mpeg_search_bytes + 3, '\0');
  const std::optional<size_t> got = view.head(head);
  if (!got) return tl::unexpected(reason);
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  for (size_t at = 0; at + 4 <= *got; ++at) {
    if (!could_be_mpeg_frame(bytes + at)) continue;
    info = SF_INFO{};
    file.reset(view.open(at, info));
    if (file && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return file;
    file.reset();
  }
  return tl::unexpected(reason);
}

}  // namespace

tl::expected<Sound, std::string> decode_file(const std::filesystem::path& path) {
  // A sound file stands among files anyone may drop in; a pipe there must not
  // hold up the start, nor a device be decoded.
  const tl::expected<int, base::platform::OpenFault> fd = base::platform::open_regular(path);
  if (!fd) {
    return tl::unexpected(std::string(fd.error() == base::platform::OpenFault::NotRegular ? "not a regular file"
                                                                                          : "cannot be read"));
  }
  const Descriptor descriptor(*fd);
  const std::optional<uint64_t> size = base::platform::file_size(descriptor.get());
  if (!size) return tl::unexpected(std::string("cannot be read"));
  FileView view(descriptor.get(), *size);
  SF_INFO info{};
  tl::expected<SoundFile, std::string> opened = open_sound(view, path, info);
  if (!opened) return tl::unexpected(opened.error());
  const SoundFile file = std::move(*opened);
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
