#pragma once
// Building blocks of the client's synthesised sounds.
//
// Every built-in sound is mono, 32-bit float, 44100 samples per second, and is
// computed at start-up from short formulas. All arithmetic is single precision
// and every order of operations below is deliberate: the sounds must come out
// the same, sample for sample, on every run and every machine (up to the last
// bits of the platform's math functions).
//
// Sections:
//   [Time]        sample rate, the time of a sample, tau and pi
//   [Rendering]   render (normalise to 0.9 and fade the end), mix
//   [Shapes]      attack_decay envelope, ease
//   [Noise]       the seeded xorshift generator and its white values
//   [Filters]     Biquad (band-pass and high-pass sections)
//   [Generators]  sweep (swept sine) and filtered_noise, functions of time

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sounds {

// ------------------------------------------------------------------ [Time]

inline constexpr uint32_t sample_rate = 44100;
inline constexpr float rate_f = 44100.0f;
// 2π and π rounded to single precision. A recipe's angular factor τ·f is one
// single-precision product, formed before it meets the time.
inline constexpr float tau = 6.2831855f;
inline constexpr float pi = 3.1415927f;

// The time of sample i in seconds: the index as a float, then divided.
inline float time_of(size_t i) { return static_cast<float>(i) / rate_f; }

// ------------------------------------------------------------- [Rendering]

// Scales the buffer so its peak is 0.9 (a NaN sample does not count; silence
// stays silent) and fades its last 219 samples linearly toward 1/220.
void normalise_and_fade(std::vector<float>& x);

// n samples of the function f of time, normalised and faded. f keeps state
// (phase, noise, filters), so it is called exactly once per sample, in order.
template <class F>
std::vector<float> render(size_t n, F&& f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = f(time_of(i));
  normalise_and_fade(x);
  return x;
}

// a[i] + b[i] · gain over the longer length (a missing sample counts as 0),
// re-normalised to a peak of 0.9 without a fade: both inputs are faded already.
std::vector<float> mix(std::span<const float> a, std::span<const float> b, float gain);

// ---------------------------------------------------------------- [Shapes]

// A linear rise from 0 to 1 over `attack` seconds, then a fall by the factor e
// every `decay` seconds.
float attack_decay(float t, float attack, float decay);

// The smoothstep curve (3 − 2x) · x² on x clamped to [0, 1].
float ease(float x);

// ----------------------------------------------------------------- [Noise]

// One xorshift step on 32 bits (shifts 13, 17, 5). A non-zero state never
// becomes zero.
inline uint32_t xorshift(uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// A state as a value in [−1, 1]: float(s) · 2^−32 · 2 − 1.
inline float white_of(uint32_t s) { return static_cast<float>(s) * 2.3283064e-10f * 2.0f - 1.0f; }

struct Noise {
  uint32_t state;

  // Advances the state and gives its white value.
  float white() {
    state = xorshift(state);
    return white_of(state);
  }
};

// --------------------------------------------------------------- [Filters]

// One second-order section after the well-known cookbook formulas: band-pass
// with a constant 0 dB peak gain, or high-pass; normalised by a0. The
// coefficients are worked out at every step, so fc may change per sample.
struct Biquad {
  float x1 = 0.0f;  // previous input
  float x2 = 0.0f;  // the input before that
  float y1 = 0.0f;  // previous output
  float y2 = 0.0f;  // the output before that

  // fc is held within 20 .. 19845 Hz.
  float run(float x, bool high_pass, float fc, float q);
  float bp(float x, float fc, float q) { return run(x, false, fc, q); }
  float hp(float x, float fc, float q) { return run(x, true, fc, q); }
};

// ------------------------------------------------------------ [Generators]

// A sine whose frequency follows freq(t) in Hz, times env(t). The phase is
// accumulated, never wrapped, and steps before the first sample is taken.
template <class Freq, class Env>
auto sweep(Freq freq, Env env) {
  return [freq, env, phase = 0.0f](float t) mutable {
    phase = phase + (freq(t) * tau) / rate_f;
    return std::sin(phase) * env(t);
  };
}

// Seeded white noise through two one-pole low-pass stages with coefficient
// alpha(t), the second subtracted in part, times env(t).
template <class Alpha, class Env>
auto filtered_noise(uint32_t seed, Alpha alpha, Env env) {
  return [noise = Noise{seed}, alpha, env, lp1 = 0.0f, lp2 = 0.0f](float t) mutable {
    float w = noise.white();
    float a = alpha(t);
    lp1 = (w - lp1) * a + lp1;
    lp2 = (lp1 - lp2) * a + lp2;
    return (lp1 + lp2 * -0.6f) * env(t);
  };
}

}  // namespace sounds
