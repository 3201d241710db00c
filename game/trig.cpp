#include "game/trig.hpp"

#include <cmath>
#include <numbers>

namespace trig {
namespace {

// The octant reduction splits π/4 into three parts whose products with a
// small octant count are exact, so the remainder keeps its precision.
constexpr float four_over_pi = 4.0f / std::numbers::pi_v<float>;
constexpr float pi_over_4_a = 0.78515625f;
constexpr float pi_over_4_b = 2.4187564849853515625e-4f;
constexpr float pi_over_4_c = 3.77489497744594108e-8f;
constexpr float reduce_first_beyond = 8192.0f;
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
constexpr float pi = std::numbers::pi_v<float>;
constexpr float half_pi = std::numbers::pi_v<float> / 2.0f;
constexpr float quarter_pi = std::numbers::pi_v<float> / 4.0f;

// x in [−π/4, π/4], z = x².
float sin_poly(float x, float z) {
  return ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * x + x;
}
float cos_poly(float z) {
  return ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z -
         0.5f * z + 1.0f;
}

// |x| as a remainder in [−π/4, π/4] and its octant 0 to 3 (of a half turn);
// `flip` toggles when the octant count passed a half turn.
struct Reduced {
  float x;
  int octant;
  bool flip;
};

Reduced reduce(float x) {
  if (x > reduce_first_beyond) x = std::fmod(x, two_pi);  // exact
  int j = static_cast<int>(x * four_over_pi);
  float y = static_cast<float>(j);
  if (j & 1) {
    ++j;
    y += 1.0f;
  }
  j &= 7;
  const bool flip = j > 3;
  if (flip) j -= 4;
  return {((x - y * pi_over_4_a) - y * pi_over_4_b) - y * pi_over_4_c, j, flip};
}

// atan of x ≥ 0.
float atan_positive(float x) {
  float base = 0.0f;
  if (x > 2.414213562373095f) {  // tan(3π/8)
    base = half_pi;
    x = -1.0f / x;
  } else if (x > 0.4142135623730950f) {  // tan(π/8)
    base = quarter_pi;
    x = (x - 1.0f) / (x + 1.0f);
  }
  const float z = x * x;
  return base +
         ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
           3.33329491539e-1f) *
              z * x +
          x);
}

}  // namespace

float sin(float x) {
  if (!std::isfinite(x)) return x - x;  // NaN
  bool negative = std::signbit(x);
  const Reduced r = reduce(std::fabs(x));
  if (r.flip) negative = !negative;
  const float z = r.x * r.x;
  const float v = (r.octant == 1 || r.octant == 2) ? cos_poly(z) : sin_poly(r.x, z);
  return negative ? -v : v;
}

float cos(float x) {
  if (!std::isfinite(x)) return x - x;
  const Reduced r = reduce(std::fabs(x));
  bool negative = r.flip;
  if (r.octant > 1) negative = !negative;
  const float z = r.x * r.x;
  const float v = (r.octant == 1 || r.octant == 2) ? sin_poly(r.x, z) : cos_poly(z);
  return negative ? -v : v;
}

float tan(float x) { return trig::sin(x) / trig::cos(x); }

float atan2(float y, float x) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (y == 0.0f) {
    // Signed zeros as std::atan2: (±0, +x) gives ±0, (±0, −x) gives ±π.
    if (std::signbit(x)) return std::copysign(pi, y);
    return y;
  }
  if (x == 0.0f) return std::copysign(half_pi, y);
  if (std::isinf(x) || std::isinf(y)) {
    if (std::isinf(x) && std::isinf(y)) {
      return std::copysign(std::signbit(x) ? 3.0f * quarter_pi : quarter_pi, y);
    }
    if (std::isinf(y)) return std::copysign(half_pi, y);
    return std::signbit(x) ? std::copysign(pi, y) : std::copysign(0.0f, y);
  }
  const float a = atan_positive(std::fabs(y / x));
  if (x > 0.0f) return std::copysign(a, y);
  return std::copysign(pi - a, y);
}

}  // namespace trig
