/*
 * Levels whole buffers and gives the envelope, curve and filter that shape single samples. Both
 * normalise_and_fade and mix find the peak before scaling, so they need the complete sound.
 * Biquad::run keeps history between calls, so samples must reach it once each, in order.
 */
#include "client/sound/synth.hpp"

#include <algorithm>

namespace sounds {
namespace {

// Samples from the end of a rendered sound over which it fades out.
constexpr size_t fade_length = 220;

float gain_for_peak(std::span<const float> x) {
  float peak = 0.0f;
  for (float v : x) {
    // A NaN fails the comparison and so never becomes the peak.
    if (std::abs(v) > peak) peak = std::abs(v);
  }
  return peak;
}

}  // namespace

void normalise_and_fade(std::vector<float>& x) {
  // The floor avoids dividing by zero: silence gets a gain of 900000 and stays zero.
  const float gain = 0.9f / std::max(gain_for_peak(x), 0.000001f);
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    x[i] = x[i] * gain;
    const size_t r = n - i;
    if (r < fade_length) x[i] = x[i] * (static_cast<float>(r) / static_cast<float>(fade_length));
  }
}

std::vector<float> mix(std::span<const float> a, std::span<const float> b, float gain) {
  std::vector<float> out(std::max(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    const float x = i < a.size() ? a[i] : 0.0f;
    const float y = i < b.size() ? b[i] : 0.0f;
    out[i] = x + y * gain;
  }
  const float peak = std::max(gain_for_peak(out), 0.000001f);
  // Multiplying before dividing can round differently from one precomputed gain.
  for (float& v : out) v = v * 0.9f / peak;
  return out;
}

float attack_decay(float t, float attack, float decay) {
  if (t < attack) return t / attack;
  // Starts at exp(0) = 1, where the rise ends; an attack of 0 never reaches the division above.
  return std::exp((t - attack) / -decay);
}

float ease(float x) {
  x = std::min(std::max(x, 0.0f), 1.0f);
  return (3.0f - 2.0f * x) * (x * x);
}

float Biquad::run(float x, bool high_pass, float fc, float q) {
  const float f = std::min(std::max(fc, 20.0f), 19845.0f);
  const float w0 = (f * 6.2831855f) / rate_f;
  const float s = std::sin(w0);
  const float c = std::cos(w0);
  const float alpha = s / (q + q);
  float b0, b1, b2;
  if (high_pass) {
    b0 = 0.5f * (c + 1.0f);
    b1 = -(c + 1.0f);
    b2 = 0.5f * (c + 1.0f);
  } else {
    b0 = alpha;
    b1 = 0.0f;
    b2 = -alpha;
  }
  const float y = (b0 * x + b1 * x1 + b2 * x2 + 2.0f * c * y1 - (1.0f - alpha) * y2) / (1.0f + alpha);
  // The older slot is filled first, or the previous input would be lost.
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

}  // namespace sounds
