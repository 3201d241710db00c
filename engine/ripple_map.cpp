/*
 * Builds a repeating square of small ripples as surface slopes, by summing waves drawn from a
 * seeded generator, and packs it into texture bytes. ripple_level_bytes runs the whole chain:
 * ripple_slopes draws the waves and sums them in bands of rows, then each level is packed by
 * ripple_texture and shrunk by ripple_halve for the next. Nothing is kept between calls, so the
 * result follows from the seed and the size alone.
 */
#include "engine/ripple_map.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace engine {
namespace {

constexpr int wave_count = 300;
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

// Three xorshift steps per draw; yields 53 bits as a float in [0, 1].
class Xorshift {
 public:
  // A zero state would stay zero through every step, so the lowest bit is forced on; seeds 2 and 3
  // therefore draw the same waves.
  explicit Xorshift(std::uint64_t seed) : x_(seed | 1) {}

  float next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    // The conversion to float can round the largest values up to 2^53, which is how 1 is reached.
    return static_cast<float>(x_ >> 11) * 0x1p-53f;
  }

 private:
  std::uint64_t x_;
};

}  // namespace

std::vector<RippleWave> ripple_waves(std::uint64_t seed) {
  Xorshift rng(seed);
  std::vector<RippleWave> waves;
  waves.reserve(wave_count);
  while (waves.size() < wave_count) {
    // Draws of 0, 0.5 and 1 give r of 1, 4.9 and 24, or about 2, 10 and 48 cycles across the
    // patch. Rounding to whole cycles below makes opposite edges meet.
    const float r = std::pow(24.0f, rng.next());
    const float theta = rng.next() * two_pi;
    // std::round takes halves away from zero.
    const float kx = std::round(2.0f * r * std::cos(theta));
    const float kz = std::round(2.0f * r * std::sin(theta));
    if (kx == 0.0f && kz == 0.0f) continue;  // no third draw for a dropped attempt
    const float amp = std::pow(std::sqrt(kx * kx + kz * kz), -1.6f);
    const float phase = rng.next() * two_pi;
    waves.push_back({kx, kz, amp, phase});
  }
  return waves;
}

std::vector<glm::vec2> ripple_slopes(std::uint32_t n, std::uint64_t seed) {
  const std::vector<RippleWave> waves = ripple_waves(seed);
  std::vector<glm::vec2> slopes(static_cast<std::size_t>(n) * n, glm::vec2(0.0f));
  // An empty map must leave here: std::clamp below would get an upper bound of 0 under a lower
  // bound of 1, which is undefined.
  if (n == 0) return slopes;
  const float size = static_cast<float>(n);
  const auto rows = [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      const float fz = static_cast<float>(y) / size;
      for (std::uint32_t x = 0; x < n; ++x) {
        const float fx = static_cast<float>(x) / size;
        float sx = 0.0f, sz = 0.0f;
        for (const RippleWave& w : waves) {
          // The height is a sum of amp * cos(angle), so the slope along an axis is minus this term
          // times that axis's wave number.
          const float s = w.amp * two_pi * std::sin(two_pi * (w.kz * fz + w.kx * fx) + w.phase);
          sx -= s * w.kx;
          sz -= s * w.kz;
        }
        slopes[static_cast<std::size_t>(y) * n + x] = {sx, sz};
      }
    }
  };
  // Every entry is its own sum, so bands of rows computed side by side give
  // the same bits as one pass; this keeps start-up short.
  const std::uint32_t bands = std::clamp(std::thread::hardware_concurrency(), 1u, std::min(n, 16u));
  {
    std::vector<std::jthread> workers;
    // Bands meet exactly: 256 rows in 3 bands split at 85 and 170. Leaving the block joins the
    // workers, so the sum below reads finished rows.
    for (std::uint32_t b = 1; b < bands; ++b) workers.emplace_back(rows, n * b / bands, n * (b + 1) / bands);
    rows(0, n / bands);
  }
  float sum = 0.0f;
  for (const glm::vec2& s : slopes) sum += s.x * s.x + s.y * s.y;
  const float rms = std::sqrt(sum / (size * size));
  // The floor keeps an all-zero map at zero instead of dividing by zero.
  const float scale = 0.25f / std::max(rms, 0.000001f);
  for (glm::vec2& s : slopes) s *= scale;
  return slopes;
}

std::vector<std::uint8_t> ripple_texture(std::span<const glm::vec2> slopes) {
  const auto quantise = [](float c) {
    // A slope of 0.25 gives 31.75 and is stored as 32; slopes beyond 1 saturate at 127 or -127.
    const float q = std::clamp(std::round(std::clamp(c, -1.0f, 1.0f) * 127.0f), -128.0f, 127.0f);
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(q));
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(slopes.size() * 2);
  for (const glm::vec2& s : slopes) {
    bytes.push_back(quantise(s.x));
    bytes.push_back(quantise(s.y));
  }
  return bytes;
}

std::vector<glm::vec2> ripple_halve(std::span<const glm::vec2> slopes, std::uint32_t n) {
  // An odd n loses its last row and column.
  const std::uint32_t h = n / 2;
  std::vector<glm::vec2> out(static_cast<std::size_t>(h) * h);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return slopes[static_cast<std::size_t>(y) * n + x]; };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < h; ++x) {
      glm::vec2 sum = at(2 * x, 2 * y) * 0.25f;
      sum += at(2 * x + 1, 2 * y) * 0.25f;
      sum += at(2 * x, 2 * y + 1) * 0.25f;
      sum += at(2 * x + 1, 2 * y + 1) * 0.25f;
      out[static_cast<std::size_t>(y) * h + x] = sum;
    }
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> ripple_level_bytes() {
  std::vector<std::vector<std::uint8_t>> levels;
  std::uint32_t n = ripple_size;
  std::vector<glm::vec2> slopes = ripple_slopes(n, ripple_seed);
  for (int level = 0; level < ripple_levels; ++level) {
    levels.push_back(ripple_texture(slopes));
    // Halving the 1 x 1 level would give an empty map.
    if (n == 1) break;
    slopes = ripple_halve(slopes, n);
    n /= 2;
  }
  return levels;
}

}  // namespace engine
