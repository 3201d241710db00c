#include "engine/audio.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <mpg123.h>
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

struct MpegDeleter {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using MpegHandle = std::unique_ptr<mpg123_handle, MpegDeleter>;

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

// Reads reach the file in blocks of this many bytes: the MPEG decoder looks
// for a frame a byte at a time.
constexpr size_t read_block = 65536;

// An open file, from some byte on, as the decoder libraries' virtual file.
// They read through it and never take the descriptor over: given one itself,
// the sound file library closes it whenever an open fails, which rules out a
// second try.
class FileView {
 public:
  FileView(int fd, uint64_t size, DecodeWork& work) : fd_(fd), size_(size), work_(work) {}
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Opens the file as if it began at byte `start`, with `info` as the
  // library takes it. One at a time: the view serves only what it opened
  // last, and lives as long as that.
  SNDFILE* open(uint64_t start, SF_INFO& info) {
    restart(start);
    return sf_open_virtual(&calls, SFM_READ, &info, this);
  }

  // Opens the file as an MPEG audio stream beginning at byte `start`, with
  // the sound file library's own settings for its MPEG decoder, so that the
  // samples come out the same, and quiet: the sound file library leaves
  // that decoder complaining on standard error of every bad frame, lines
  // without end for a file of junk frames. Null when it cannot be started.
  MpegHandle open_mpeg(uint64_t start) {
    [[maybe_unused]] static const int ready = mpg123_init();
    restart(start);
    int error = MPG123_OK;
    MpegHandle handle(mpg123_new(nullptr, &error));
    if (!handle) return nullptr;
    mpg123_param(handle.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(handle.get(), MPG123_ADD_FLAGS,
                 MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_QUIET, 0.0);
    if (mpg123_replace_reader_handle(handle.get(), mpeg_read, mpeg_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle.get(), this) != MPG123_OK) {
      return nullptr;
    }
    return handle;
  }

  // Bytes of the whole file from `offset` on, as many as fit before its end;
  // none when reading fails.
  std::optional<size_t> read_at(uint64_t offset, std::span<char> bytes) {
    size_t done = 0;
    while (done < bytes.size() && offset + done < size_) {
      const uint64_t at = offset + done;
      const std::span<char> rest = bytes.subspan(done);
      if (at >= buffered_at_ && at - buffered_at_ < buffered_) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(rest.size(), buffered_at_ + buffered_ - at));
        std::memcpy(rest.data(), buffer_.data() + (at - buffered_at_), n);
        done += n;
        continue;
      }
      ++work_.reads;
      if (rest.size() >= read_block) {
        const std::optional<size_t> got = base::platform::read_at(fd_, at, rest);
        if (!got) return std::nullopt;
        if (*got == 0) break;
        done += *got;
        continue;
      }
      buffer_.resize(read_block);
      buffered_ = 0;
      const std::optional<size_t> got = base::platform::read_at(fd_, at, buffer_);
      if (!got) return std::nullopt;
      if (*got == 0) break;
      buffered_at_ = at;
      buffered_ = *got;
    }
    return done;
  }

 private:
  void restart(uint64_t start) {
    start_ = std::min(start, size_);
    position_ = 0;
    ++work_.decoder_opens;
  }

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
  // Bytes from the current position on; none when reading fails.
  std::optional<size_t> read_on(void* into, int64_t count) {
    if (count <= 0 || position_ >= length()) return 0;
    const auto wanted = static_cast<size_t>(std::min<int64_t>(count, length() - position_));
    const std::optional<size_t> got = read_at(start_ + static_cast<uint64_t>(position_),
                                              std::span<char>(static_cast<char*>(into), wanted));
    if (got) position_ += static_cast<sf_count_t>(*got);
    return got;
  }
  static sf_count_t read(void* into, sf_count_t count, void* view) {
    return static_cast<sf_count_t>(of(view).read_on(into, count).value_or(0));
  }
  static sf_count_t write(const void* /*from*/, sf_count_t /*count*/, void* /*view*/) { return 0; }
  static sf_count_t tell(void* view) { return of(view).position_; }
  static inline SF_VIRTUAL_IO calls{get_length, seek, read, write, tell};

  static ssize_t mpeg_read(void* view, void* into, size_t count) {
    const std::optional<size_t> got =
        of(view).read_on(into, static_cast<int64_t>(std::min<size_t>(count, SSIZE_MAX)));
    return got ? static_cast<ssize_t>(*got) : -1;
  }
  static off_t mpeg_seek(void* view, off_t offset, int whence) {
    return static_cast<off_t>(seek(static_cast<sf_count_t>(offset), whence, view));
  }

  int fd_;
  uint64_t size_;
  DecodeWork& work_;
  uint64_t start_ = 0;
  sf_count_t position_ = 0;
  std::vector<char> buffer_;
  uint64_t buffered_at_ = 0;
  size_t buffered_ = 0;
};

// ---------------------------------------------------------------- Decoders

// A decoder started on a file, handing out its frames in order.
class Decoder {
 public:
  virtual ~Decoder() = default;
  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  // As many of the next frames as fit in `into` (channels() samples each),
  // or fewer; none at the end. The decoder's reason on failure.
  virtual tl::expected<size_t, std::string> read(std::span<float> into) = 0;

 protected:
  int channels_ = 0;
  int sample_rate_ = 0;
};

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(SoundFile file, const SF_INFO& info) : file_(std::move(file)) {
    channels_ = info.channels;
    sample_rate_ = info.samplerate;
  }
  tl::expected<size_t, std::string> read(std::span<float> into) override {
    const sf_count_t got = sf_readf_float(
        file_.get(), into.data(), static_cast<sf_count_t>(into.size() / static_cast<size_t>(channels_)));
    if (got > 0) return static_cast<size_t>(got);
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) return tl::unexpected(std::string(sf_strerror(file_.get())));
    return 0;
  }

 private:
  SoundFile file_;
};

// An MPEG audio stream, read as the sound file library reads it: it stops at
// the length the decoder gives when it starts (exact where the encoder wrote
// the count of frames down, estimated from the file's size otherwise), even
// where more frames follow.
class MpegDecoder final : public Decoder {
 public:
  // Null where the decoder finds no stream it can play.
  static std::unique_ptr<Decoder> start(MpegHandle handle) {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (!handle || mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_FLOAT_32 || channels < 1 || rate <= 0 || rate > INT32_MAX) {
      return nullptr;
    }
    const off_t length = mpg123_length(handle.get());
    return std::unique_ptr<Decoder>(new MpegDecoder(std::move(handle), channels, static_cast<int>(rate),
                                                    length < 0 ? INT64_MAX : int64_t{length}));
  }

  tl::expected<size_t, std::string> read(std::span<float> into) override {
    const auto channels = static_cast<size_t>(channels_);
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(into.size() / channels, left_));
    if (frames == 0) return 0;
    size_t bytes = 0;
    const int status = mpg123_read(handle_.get(), into.data(), frames * channels * sizeof(float), &bytes);
    if (status == MPG123_NEW_FORMAT) return tl::unexpected(std::string("the stream changes format"));
    if (status != MPG123_OK && status != MPG123_DONE) {
      return tl::unexpected(std::string(mpg123_plain_strerror(mpg123_errcode(handle_.get()))));
    }
    const size_t got = std::min(bytes / (channels * sizeof(float)), frames);
    left_ -= static_cast<int64_t>(got);
    return got;
  }

 private:
  MpegDecoder(MpegHandle handle, int channels, int rate, int64_t length)
      : handle_(std::move(handle)), left_(length) {
    channels_ = channels;
    sample_rate_ = rate;
  }

  MpegHandle handle_;
  int64_t left_;  // frames still to hand out
};

std::unique_ptr<Decoder> sndfile_decoder(SoundFile file, const SF_INFO& info) {
  return std::make_unique<SndfileDecoder>(std::move(file), info);
}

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

// ------------------------------------------------------------ MPEG streams

// The MPEG decoder looks this far into a stream for its first frame before
// it gives up on it as not MPEG audio.
constexpr size_t mpeg_search_bytes = 65536;
// The longest frame the MPEG decoder takes, header included.
constexpr size_t longest_mpeg_frame = 3460;
// Places where frames follow one another that are handed to the decoder
// before a file is given up; each may cost the decoder a search of its own.
constexpr size_t mpeg_tries = 4;

// Whether four bytes could begin an MPEG audio frame: the sync bits, and no
// field at a value the standard reserves. This is how the decoder library
// recognises an MPEG stream by its first bytes.
bool could_be_mpeg_frame(const unsigned char* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 &&
         ((b[1] >> 1) & 3) != 0 && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
}

// Whether the header `next` may follow the header `first` in one stream: the
// same version, layer and sample rate, as the decoder requires.
bool same_stream(const unsigned char* first, const unsigned char* next) {
  return could_be_mpeg_frame(next) && (next[1] & 0xFE) == (first[1] & 0xFE) &&
         ((next[2] ^ first[2]) & 0x0C) == 0;
}

// The length in bytes, header included, of the frame a header begins; 0 for
// a free-format frame, whose length only the next header tells, and none
// where the frame could not hold its own side information.
std::optional<size_t> mpeg_frame_length(const unsigned char* b, size_t& least) {
  // Kilobits a second by [MPEG-2 or 2.5][layer - 1][index].
  static constexpr uint16_t kbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr uint32_t mpeg1_rates[3] = {44100, 48000, 32000};
  const int version = (b[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const bool low_rate = version != 3;
  const int layer = 4 - ((b[1] >> 1) & 3);
  const bool mono = (b[3] >> 6) == 3;
  const uint32_t rate = mpeg1_rates[(b[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const uint32_t bits = uint32_t{kbps[low_rate][layer - 1][b[2] >> 4]} * 1000;
  const uint32_t padding = (b[2] >> 1) & 1;

  least = 4 + ((b[1] & 1) == 0 ? 2 : 0);  // the header and its check word
  if (layer == 3) least += low_rate ? (mono ? 9 : 17) : (mono ? 17 : 32);
  if (bits == 0) return 0;
  const size_t length = layer == 1   ? (12 * bits / rate + padding) * 4
                        : layer == 2 ? 144 * bits / rate + padding
                                     : (low_rate ? 72 : 144) * bits / rate + padding;
  if (length < least) return std::nullopt;
  return length;
}

// Where in `bytes`, within the decoder's search from their start, MPEG
// frames follow one another: a frame header whose length leads to another
// header of the same stream, which is what the decoder checks before it takes
// a place for the first frame. The first `most` such places, in order.
std::vector<size_t> mpeg_starts(std::span<const unsigned char> bytes, size_t most) {
  std::vector<size_t> starts;
  // A free-format frame's length is found by looking for the next header;
  // this bounds that looking over the whole search.
  size_t free_format_budget = mpeg_search_bytes;
  const size_t end = std::min(bytes.size() < 4 ? 0 : bytes.size() - 3, mpeg_search_bytes);
  for (size_t at = 0; at < end && starts.size() < most; ++at) {
    const unsigned char* b = bytes.data() + at;
    if (!could_be_mpeg_frame(b)) continue;
    size_t least = 0;
    const std::optional<size_t> length = mpeg_frame_length(b, least);
    if (!length) continue;
    if (*length > 0) {
      if (at + *length + 4 <= bytes.size() && same_stream(b, b + *length)) starts.push_back(at);
      continue;
    }
    // The frame ends where the decoder finds the next header like this one
    // (the same but for the check word, padding and flags), looking from
    // the fifth byte after it on.
    const size_t last = std::min(bytes.size() - at - 4, longest_mpeg_frame);
    for (size_t next = 5; next <= last && free_format_budget > 0; ++next, --free_format_budget) {
      const unsigned char* n = b + next;
      if (n[0] == 0xFF && (n[1] & 0xFE) == (b[1] & 0xFE) && (n[2] & 0xFC) == (b[2] & 0xFC) &&
          (n[3] & 0xF0) == (b[3] & 0xF0)) {
        if (next >= least) starts.push_back(at);
        break;
      }
    }
  }
  return starts;
}

// Where the decoder library looks for a file's format: past any ID3v2 tags,
// which it skips first (ten bytes of header, then a size in 7-bit bytes).
std::optional<uint64_t> after_id3_tags(FileView& view) {
  uint64_t at = 0;
  for (;;) {
    std::array<char, 10> tag{};
    const std::optional<size_t> got = view.read_at(at, tag);
    if (!got) return std::nullopt;
    if (*got < tag.size() || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3') return at;
    uint64_t size = 0;
    for (size_t i = 6; i < 10; ++i)
      size = (size << 7) | (static_cast<unsigned char>(tag[i]) & 0x7F);
    at += tag.size() + size;
  }
}

// Opens the MPEG stream that starts in `head`, the bytes from `offset` on,
// at the first places where frames follow one another. The decoder finds the
// same place itself when started before it, but searches a byte at a time,
// as it would through a whole file that only looks like MPEG audio.
tl::expected<std::unique_ptr<Decoder>, std::string> open_mpeg(FileView& view,
                                                              std::span<const unsigned char> head,
                                                              uint64_t offset, const std::string& reason) {
  for (const size_t at : mpeg_starts(head, mpeg_tries)) {
    std::unique_ptr<Decoder> decoder = MpegDecoder::start(view.open_mpeg(offset + at));
    if (decoder) return decoder;
  }
  return tl::unexpected(reason);
}

// Opens the file for decoding as the decoder library would open it by name:
// by its contents, or failing that by the extension of `path`.
tl::expected<std::unique_ptr<Decoder>, std::string> open_sound(FileView& view,
                                                               const std::filesystem::path& path) {
  // What the library goes by, and where an MPEG stream would start.
  const std::optional<uint64_t> contents = after_id3_tags(view);
  if (!contents) return tl::unexpected(std::string("cannot be read"));
  std::string head_bytes(mpeg_search_bytes + longest_mpeg_frame + 4, '\0');
  const std::optional<size_t> got = view.read_at(*contents, head_bytes);
  if (!got) return tl::unexpected(std::string("cannot be read"));
  const std::span<const unsigned char> head(
      reinterpret_cast<const unsigned char*>(head_bytes.data()), *got);
  if (head.size() >= 4 && could_be_mpeg_frame(head.data())) {
    // The library takes this for MPEG audio by its first bytes alone.
    return open_mpeg(view, head, *contents, "no MPEG audio frames");
  }

  SF_INFO info{};
  SoundFile file(view.open(0, info));
  if (file) return sndfile_decoder(std::move(file), info);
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
    if (file) return sndfile_decoder(std::move(file), info);
    return tl::unexpected(reason);
  }
  // Any other format the library finds only at the start of a file, and an
  // MPEG stream may begin after junk that its decoder would skip.
  return open_mpeg(view, head, *contents, reason);
}

}  // namespace

tl::expected<Sound, std::string> decode_file(const std::filesystem::path& path, DecodeWork* work) {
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
  DecodeWork ignored;
  FileView view(descriptor.get(), *size, work ? *work : ignored);
  tl::expected<std::unique_ptr<Decoder>, std::string> opened = open_sound(view, path);
  if (!opened) return tl::unexpected(opened.error());
  Decoder& decoder = **opened;
  if (decoder.channels() < 1 || decoder.channels() > 64) {
    return tl::unexpected(fmt::format("unsupported channel count {}", decoder.channels()));
  }
  if (decoder.sample_rate() <= 0 || decoder.sample_rate() > 768000) {
    return tl::unexpected(fmt::format("unsupported sample rate {}", decoder.sample_rate()));
  }

  Sound sound;
  sound.sample_rate = static_cast<uint32_t>(decoder.sample_rate());
  sound.mono = decoder.channels() == 1;
  const auto channels = static_cast<size_t>(decoder.channels());
  // Read until the decoder runs dry instead of going by the header's count,
  // which some formats only estimate.
  constexpr size_t chunk = 4096;
  std::vector<float> block(chunk * channels);
  int64_t total = 0;
  for (;;) {
    const tl::expected<size_t, std::string> got = decoder.read(block);
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    total += static_cast<int64_t>(*got);
    if (total > max_file_frames) {
      return tl::unexpected(fmt::format("longer than {} frames", max_file_frames));
    }
    for (size_t i = 0; i < *got; ++i) {
      const float* frame = block.data() + i * channels;
      const float left = frame[0];
      const float right = channels > 1 ? frame[1] : frame[0];
      // A NaN or infinity would poison the whole mix, not just this sound.
      sound.frames.push_back(std::isfinite(left) ? left : 0.0f);
      sound.frames.push_back(std::isfinite(right) ? right : 0.0f);
    }
  }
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
