#pragma once

// A seamless square patch of small ripples stored as surface slopes, made once
// from a fixed seed so every run and every client shows the same water detail.

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec2.hpp>

namespace engine {

// "eelbrand" in ASCII, first letter in the most significant byte.
inline constexpr std::uint64_t ripple_seed = 0x65656C6272616E64ull;
inline constexpr std::uint32_t ripple_size = 256;
inline constexpr int ripple_levels = 9;  // 256 down to 1

// One summed wave: an integer wave vector (cycles across the patch), its
// height amplitude and phase (radians).
struct RippleWave {
  float kx, kz, amp, phase;
};

// The 300 waves the seed draws.
std::vector<RippleWave> ripple_waves(std::uint64_t seed);

// The n x n slope map (slope along x, along z), row y at y * n; scaled so the
// root mean square slope length is 0.25. Single precision throughout, so a
// seed reproduces the same map bit for bit on one platform.
std::vector<glm::vec2> ripple_slopes(std::uint32_t n, std::uint64_t seed);

// Two signed bytes per entry, x slope first; a byte b reads back as
// max(b / 127, -1).
std::vector<std::uint8_t> ripple_texture(std::span<const glm::vec2> slopes);

// The half-size map: each entry the average of a 2 x 2 block of the floats.
std::vector<glm::vec2> ripple_halve(std::span<const glm::vec2> slopes, std::uint32_t n);

// The texel bytes of every level of the "ripples" texture, largest first,
// each quantised on its own from the float average of the level above.
std::vector<std::vector<std::uint8_t>> ripple_level_bytes();

}  // namespace engine
