/*
 * Computes the game's sounds as vectors of float samples, and all_sounds returns them paired with
 * their names. A generator hands render a sample count and a function of the time t. The simpler
 * ones build that function from sines and envelopes, or layer a sweep and filtered noise with mix.
 * The sketches instead carry noise, filter and smoothing state in a mutable lambda, so their
 * samples depend on being computed in time order. That state is created anew with a constant noise
 * seed on each call, so a generator repeats its own samples.
 */
#include "client/sound/builtin.hpp"

#include <algorithm>
#include <cmath>

#include "client/sound/synth.hpp"

// Every constant below shapes the character of the game's audio; the forms
// are kept exactly as tuned (order of operations included), because changing
// either changes the samples.
//
// Sections:
//   [Tones]    press, refused, queued, kill, the two pings, chat, ready,
//              interrupted, stun, grit
//   [Sketches] death, hurt, sword_strike, arrow_by
//   [List]     all_sounds

namespace sounds {
namespace {

float ad(float t, float attack, float decay) { return attack_decay(t, attack, decay); }

// ----------------------------------------------------------------- [Tones]

std::vector<float> press() {
  std::vector<float> click = render(3969, sweep([](float t) { return 210.0f - 900.0f * t; },
                                                [](float t) { return ad(t, 0.002f, 0.025f); }));
  std::vector<float> tick = render(661, filtered_noise(
                                            7, [](float) { return 0.6f; },
                                            [](float t) { return ad(t, 0.0005f, 0.004f); }));
  return mix(click, tick, 0.5f);
}

std::vector<float> refused() {
  constexpr float w_tone = tau * 120.0f;   // 753.98224
  constexpr float w_tremolo = tau * 30.0f;  // 188.49556
  // The tremolo factor swings between 0.4 and 1.0 thirty times a second, so it dips the triangle
  // wave without silencing or inverting it.
  return render(4851, [](float t) {
    // asin(sin(·)) · 2/π is a triangle wave.
    return std::asin(std::sin(t * w_tone)) * 0.63661975f * ad(t, 0.004f, 0.035f) *
           (std::sin(t * w_tremolo) * 0.3f + 0.7f);
  });
}

std::vector<float> queued() {
  return render(1323, sweep([](float) { return 2600.0f; }, [](float t) { return ad(t, 0.001f, 0.006f); }));
}

std::vector<float> kill() {
  constexpr float w1 = tau * 110.0f;  // 691.1504
  constexpr float w2 = tau * 330.0f;  // 2073.4512
  constexpr float w3 = tau * 441.0f;  // 2770.8848
  constexpr float w4 = tau * 147.0f;  // 923.6283
  return render(14112, [](float t) {
    // The factor (1 - t * 0.25) sits inside the phase, so the pitch heard falls twice as fast as
    // the factor itself: 110 * (1 - 0.5 * t), which is 99 Hz at 0.2 s.
    const float first = std::sin((1.0f - t * 0.25f) * (t * w1)) + std::sin(t * w2) * 0.25f;
    const float c = t - 0.09f;
    float second = 0.0f;
    // The second hit runs on its own clock c, which starts at 0.09 s; until then it adds nothing.
    // The first hit is not cut off, so the two overlap.
    if (c >= 0.0f) {
      second = (std::sin(c * w3) * 0.25f + std::sin((1.0f - c * 0.25f) * (c * w4))) * 0.7f * ad(c, 0.003f, 0.12f);
    }
    return (first * 0.55f * ad(t, 0.003f, 0.12f) + second) * 0.6f;
  });
}

std::vector<float> ping_warning() {
  constexpr float w_high = tau * 1250.0f;  // 7853.982
  constexpr float w_low = tau * 940.0f;    // 5906.1943
  return render(14994, [](float t) {
    const bool first = t < 0.15f;
    const float start = first ? 0.0f : 0.17f;
    const float w = first ? w_high : w_low;
    const float level = first ? 1.0f : 0.8f;
    // u is the time since the current note began, so the second note restarts both sine and
    // envelope: t = 0.2 gives u = 0.03. In the gap between the notes u is held at 0 and gate mutes
    // the output.
    const float u = std::max(t - start, 0.0f);
    // A square wave an octave up, at 0.12 of the sine; a zero counts by its sign bit.
    const float square = std::copysign(1.0f, std::sin(u * (w + w)));
    const float tone = (square * 0.3f * 0.4f + std::sin(u * w)) * 0.32f * level;
    const float gate = (t > 0.15f && t < 0.17f) ? 0.0f : 1.0f;
    return tone * ad(u, 0.004f, 0.09f) * gate;
  });
}

std::vector<float> ping_info() {
  constexpr float w1 = tau * 660.0f;  // 4146.9023
  constexpr float w2 = tau * 990.0f;  // 6220.3535
  return render(18522, [](float t) {
    const float c = std::max(t - 0.09f, 0.0f);
    const float k = t >= 0.09f ? 1.0f : 0.0f;
    return (std::sin(t * w1) * ad(t, 0.006f, 0.16f) * 0.6f + std::sin(c * w2) * ad(c, 0.006f, 0.22f) * k) * 0.3f;
  });
}

std::vector<float> chat() {
  constexpr float w1 = tau * 880.0f;   // 5529.203
  constexpr float w2 = tau * 1320.0f;  // 8293.8047
  return render(7056, [](float t) {
    // The envelope restarts every 70 ms; the sine runs on.
    const float p = std::fmod(t, 0.07f);
    // The pitch follows t while the envelope follows p: at t = 0.08 the sine is at 1320 Hz and p
    // is 0.01, already past the 4 ms attack.
    const float w = t < 0.06f ? w1 : w2;
    return std::sin(t * w) * 0.35f * ad(p, 0.004f, 0.05f);
  });
}

std::vector<float> ready() {
  constexpr float w1 = tau * 1568.0f;  // 9852.035
  constexpr float w2 = tau * 2093.0f;  // 13150.707
  constexpr float w3 = tau * 2637.0f;  // 16568.76
  return render(16758, [](float t) {
    // Each note has its own clock from its start s and is 0 before it. Notes ring on into the
    // next: at t = 0.07 the first two sound together and the third is still silent.
    auto note = [t](float s, float w) { return t >= s ? std::sin((t - s) * w) * ad(t - s, 0.003f, 0.09f) : 0.0f; };
    return std::sin(t * w1) * ad(t, 0.003f, 0.09f) + note(0.05f, w2) + note(0.1f, w3);
  });
}

std::vector<float> interrupted() {
  auto alpha = [](float t) {
    // The noise darkens as it fades.
    const float v = t / -0.22f + 1.0f;
    // The value falls with the square of v: 0.52 at the start, 0.145 at t = 0.11 where v is 0.5,
    // and 0.02 at t = 0.22. The clamp keeps it between 0.001 and 1.
    return std::min(std::max(v * v * 0.5f + 0.02f, 0.001f), 1.0f);
  };
  auto env = [](float t) {
    // A 140 Hz stutter: full level on every third step.
    const auto step = static_cast<int64_t>(std::trunc(t * 140.0f));
    // Step 0 is a full one, so the sound opens at full level. At t = 0.01, 140 * t is 1.4, which
    // gives step 1 and the lower level of 0.45.
    const float gate = step % 3 == 0 ? 1.0f : 0.45f;
    return ad(t, 0.003f, 0.07f) * gate;
  };
  return render(9702, filtered_noise(99, alpha, env));
}

std::vector<float> stun() {
  std::vector<float> thump = render(11025, sweep([](float t) { return 95.0f - 140.0f * t; },
                                                 [](float t) { return ad(t, 0.002f, 0.07f); }));
  std::vector<float> tick = render(1764, filtered_noise(
                                             5, [](float) { return 0.25f; },
                                             [](float t) { return ad(t, 0.001f, 0.01f); }));
  return mix(thump, tick, 0.6f);
}

std::vector<float> grit() {
  constexpr float w1 = tau * 988.0f;   // 6207.787
  constexpr float w2 = tau * 659.0f;   // 4140.619
  constexpr float w3 = tau * 1319.0f;  // 8287.521
  return render(26460, [](float t) {
    return (std::sin(t * w1) * 0.6f + std::sin(t * w2) + std::sin(t * w3) * 0.35f) * ad(t, 0.004f, 0.2f);
  });
}

}  // namespace

// -------------------------------------------------------------- [Sketches]
// Each draws exactly one noise value per sample whatever its branches do, so
// a change in one branch never shifts the noise of later samples. A filter
// section that a branch skips is not advanced on that sample.

std::vector<float> hurt() {
  return render(13230, [noise = Noise{45271}, a1 = Biquad{}, a2 = Biquad{}, l = 0.0f](float t) mutable {
    const float b = ad(t, 0.002f, 0.07f);
    const float w = noise.white();
    const float y = a2.bp(a1.bp(w, 420.0f, 1.3f), 420.0f, 1.3f);
    const float u = ad(t, 0.001f, 0.018f);
    // The momentary frequency (115 falling toward 45 Hz) times τ times t.
    const float thump = std::sin((std::exp(t / -0.04f) * 70.0f + 45.0f) * tau * t);
    // A one-pole low-pass: l moves 30% of the way to the new value on each sample. A steady input
    // of 1 takes it from 0 to 0.3, then 0.51.
    l = (thump * b + y * u * 2.5f - l) * 0.3f + l;
    return std::tanh(l * 1.8f);
  });
}

std::vector<float> sword_strike() {
  struct Partial {
    float ratio, level;
  };
  // Static, so the lambda can loop over the table without capturing it. The ratios multiply 1350
  // Hz, giving partials at 1350, 1984.5 and 2821.5 Hz.
  static constexpr Partial ring_partials[] = {{1.0f, 1.0f}, {1.47f, 0.6f}, {2.09f, 0.35f}};
  constexpr float w_ring = 8482.3008f;  // τ·1350
  return render(18522, [noise = Noise{24301}, s1 = Biquad{}, s2 = Biquad{}, k1 = Biquad{}, k2 = Biquad{},
                        p1 = 0.0f, p2 = 0.0f](float t) mutable {
    const float w = noise.white();
    // The swish falls from 1100 to 350 Hz over 0.13 s.
    const float c = std::min(t / 0.13f, 1.0f);
    const float fc = c * -750.0f + 1100.0f;
    // A hump that is 0 at both ends and peaks halfway. The max matters because rounding near the
    // end can make the sine slightly negative, and pow of a negative base with exponent 1.5 is
    // NaN.
    const float h = t < 0.13f ? std::pow(std::max(std::sin(c * pi), 0.0f), 1.5f) : 0.0f;
    const float y = s2.bp(s1.bp(w, fc, 0.9f), fc, 0.9f);
    float x = y * h * 2.4f;
    // The hit starts 20 ms before the swish ends, so the two overlap. k1 and k2 first run here and
    // so start from rest, fed by the same noise value w as the swish.
    if (t >= 0.11f) {
      const float s = t - 0.11f;
      const float fc2 = std::min(s / 0.06f, 1.0f) * -350.0f + 750.0f;
      const float body = k2.bp(k1.bp(w, fc2, 1.1f), fc2, 1.1f);
      float ring = 0.0f;
      for (const Partial& p : ring_partials) ring = ring + std::sin(p.ratio * w_ring * s) * p.level;
      const float thump = std::sin((std::exp(s / -0.03f) * 90.0f + 60.0f) * tau * s);
      x = ((x + thump * std::exp(s / -0.045f) * 1.1f) + body * std::exp(s / -0.022f) * 3.0f) +
          ring * std::exp(s / -0.025f) * 0.09f;
    }
    // Two one-pole low-passes in series soften the hit's edge: a jump of the input from 0 to 1
    // shows as 0.4 in p1 but only 0.16 in p2 on the first sample.
    p1 = (x - p1) * 0.4f + p1;
    p2 = (p1 - p2) * 0.4f + p2;
    return std::tanh(p2 * 1.6f);
  });
}

std::vector<float> arrow_by() {
  return render(15876, [noise = Noise{29}, c1 = Biquad{}, c2 = Biquad{}, wind_band = Biquad{},
                        high = Biquad{}](float t) mutable {
    const float w = noise.white();
    float fc, amp;
    // The two halves meet at 0.11 s, the loudest moment: amp climbs to 1 in the first and decays
    // from 1 in the second, and both put the band at 5000 Hz there. Moving one time or level alone
    // would leave a jump.
    if (t < 0.11f) {
      const float x = t / 0.11f;
      fc = ease(x) * 3000.0f + 2000.0f;  // rising from 2000 to 5000 Hz
      amp = std::pow(x, 1.6f);
    } else {
      const float s = t - 0.11f;
      fc = ease(s * 4.0f) * -2000.0f + 5000.0f;  // back down to 3000 Hz in 0.25 s
      amp = std::exp(s / -0.06f);
    }
    const float v = c2.bp(c1.bp(w, fc, 5.0f), fc, 5.0f);
    const float fade = std::max(t / -0.36f + 1.0f, 0.0f);
    // The wind fades in over 50 ms and out by 0.36 s. Squaring the fade makes it drop early: at
    // 0.18 s fade is 0.5 and the wind is down to a quarter.
    const float wind = wind_band.bp(w, 6500.0f, 0.8f) * 0.12f * (fade * fade) * std::min(t / 0.05f, 1.0f);
    return high.hp(v * 2.6f * amp + wind, 1200.0f, 0.7f);
  });
}

std::vector<float> death() {
  constexpr float w_vibrato = 37.699112f;  // τ·6
  constexpr float w_clatter = 194.77875f;  // τ·31
  return render(42336, [noise = Noise{41}, f1 = Biquad{}, f2 = Biquad{}, f3 = Biquad{}, body_band = Biquad{},
                        knock_band = Biquad{}, rattle_band = Biquad{}, phase = 0.0f](float t) mutable {
    const float n = noise.white();
    // The voice falls from 190 to 105 Hz in 0.5 s, with a 6 Hz vibrato and a
    // little jitter from the noise.
    const float p = std::pow(std::min(t + t, 1.0f), 0.7f);
    const float f0 = p * -85.0f + 190.0f;
    const float freq = (std::sin(t * w_vibrato) * 4.0f + f0) + n * 3.0f;
    // The frequency changes from sample to sample, so the phase is summed up in cycles instead of
    // computed from t, which would make it jump. Dropping the whole cycles keeps the sawtooth
    // formula below in range.
    phase = phase + freq / rate_f;
    phase = phase - std::trunc(phase);
    // A falling sawtooth with breath noise, through three formants.
    const float src = (1.0f - (phase + phase)) * 0.7f + n * 0.15f;
    const float u = std::min(t / 0.45f, 1.0f);
    const float y1 = f1.bp(src, u * -260.0f + 760.0f, 5.0f);
    const float y2 = f2.bp(src, u * -250.0f + 1150.0f, 7.0f);
    const float y3 = f3.bp(src, 2500.0f, 9.0f);
    float voice = ((y2 * 0.6f + y1) + y3 * 0.25f) * 2.6f * ad(t, 0.02f, 0.16f);
    if (t >= 0.5f) voice = voice * std::max((t - 0.5f) / -0.08f + 1.0f, 0.0f);

    float body = 0.0f;
    // The noise of the body starts at 0.3 s, under the voice, which is faded to 0 between 0.5 and
    // 0.58 s. The thud follows at 0.62 s, after the voice has ended.
    const float a = t - 0.3f;
    if (a > 0.0f) body = body_band.bp(n, 1500.0f, 0.9f) * 0.35f * std::min(a / 0.06f, 1.0f) * std::exp(a / -0.12f);

    float thud = 0.0f;
    const float s = t - 0.62f;
    if (s > 0.0f) {
      const float drum = std::sin((std::min(s, 0.15f) * -30.0f + 75.0f) * tau * s) * ad(s, 0.002f, 0.07f) * 0.55f;
      const float knock = knock_band.bp(n, 160.0f, 1.0f) * ad(s, 0.002f, 0.05f) * 1.4f;
      float rattle = 0.0f;
      const float r = s - 0.035f;
      if (r > 0.0f) {
        // The rattle sets in 35 ms after the thud, at t = 0.655. Its last factor moves between 1
        // and 2 at 31 Hz, so the clatter adds pulses to the noise and never gates it off.
        rattle = rattle_band.bp(n, 3200.0f, 3.0f) * ad(r, 0.001f, 0.025f) * 0.5f *
                 (std::max(std::sin(r * w_clatter), 0.0f) + 1.0f);
      }
      thud = (knock + drum) + rattle;
    }
    return std::min(std::max((voice + body) + thud, -1.0f), 1.0f);
  });
}

// ------------------------------------------------------------------ [List]

std::vector<NamedSound> all_sounds() {
  std::vector<NamedSound> list;
  list.reserve(16);
  list.push_back({"press", press()});
  list.push_back({"refused", refused()});
  list.push_back({"queued", queued()});
  list.push_back({"death", death()});
  list.push_back({"kill", kill()});
  list.push_back({"ping_warning", ping_warning()});
  list.push_back({"ping_info", ping_info()});
  list.push_back({"chat", chat()});
  list.push_back({"ready", ready()});
  list.push_back({"interrupted", interrupted()});
  list.push_back({"hurt", hurt()});
  // Swing and strike come from separate calls of one generator with the same noise seed, so their
  // samples are identical; a change to sword_strike changes both.
  list.push_back({"swing", sword_strike()});
  list.push_back({"strike", sword_strike()});
  list.push_back({"charge", arrow_by()});
  list.push_back({"stun", stun()});
  list.push_back({"grit", grit()});
  return list;
}

}  // namespace sounds
