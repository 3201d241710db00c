#include <cmath>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/platform.hpp"
#include "client/sound/builtin.hpp"
#include "client/sound/player.hpp"
#include "client/sound/synth.hpp"

namespace sounds {
namespace {

// Little-endian writing into a buffer sized up front.
struct Out {
  std::vector<uint8_t>& bytes;
  size_t at = 0;

  void u16(uint16_t v) {
    bytes[at++] = static_cast<uint8_t>(v);
    bytes[at++] = static_cast<uint8_t>(v >> 8);
  }
  void u32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes[at++] = static_cast<uint8_t>(v >> shift);
  }
  void tag(std::string_view four) {
    for (char c : four) bytes[at++] = static_cast<uint8_t>(c);
  }
};

// Limited to [−1, 1], scaled by 32767 and truncated toward zero; a NaN is 0.
int16_t to_pcm16(float s) {
  if (std::isnan(s)) return 0;
  return static_cast<int16_t>(std::trunc(std::fmin(std::fmax(s, -1.0f), 1.0f) * 32767.0f));
}

std::string describe(const std::error_code& error) { return error.message(); }

}  // namespace

std::vector<uint8_t> wav_bytes(const std::vector<float>& samples) {
  const auto data_size = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> bytes(44 + samples.size() * 2);
  Out out{bytes};
  out.tag("RIFF");
  out.u32(36 + data_size);  // the size of the rest of the file
  out.tag("WAVE");
  out.tag("fmt ");
  out.u32(16);  // size of the format block
  out.u16(1);   // PCM
  out.u16(1);   // one channel
  out.u32(sample_rate);
  out.u32(sample_rate * 2);  // bytes per second
  out.u16(2);                // bytes per sample frame
  out.u16(16);               // bits per sample
  out.tag("data");
  out.u32(data_size);
  for (float s : samples) out.u16(static_cast<uint16_t>(to_pcm16(s)));
  return bytes;
}

tl::expected<std::string, std::string> dump(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return tl::unexpected(fmt::format("can't create {}: {}", folder.string(), describe(error)));

  for (const NamedSound& sound : all_sounds()) {
    const std::filesystem::path path = folder / fmt::format("{}.wav", sound.name);
    const std::vector<uint8_t> bytes = wav_bytes(sound.samples);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (tl::expected<void, std::string> written = base::platform::write_regular(path, text); !written) {
      return tl::unexpected(fmt::format("can't write {}: {}", path.string(), written.error()));
    }
  }
  return fmt::format("sounds written to {}", folder.string());
}

}  // namespace sounds
