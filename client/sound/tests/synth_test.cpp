#include "client/sound/synth.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace {

using namespace sounds;

TEST(SoundSynth, AngularFactorsAreSinglePrecisionProducts) {
  // The recipes write these products by value; the code forms them from τ.
  EXPECT_EQ(tau * 110.0f, 691.1504f);
  EXPECT_EQ(tau * 120.0f, 753.98224f);
  EXPECT_EQ(tau * 30.0f, 188.49556f);
  EXPECT_EQ(tau * 330.0f, 2073.4512f);
  EXPECT_EQ(tau * 441.0f, 2770.8848f);
  EXPECT_EQ(tau * 147.0f, 923.6283f);
  EXPECT_EQ(tau * 1250.0f, 7853.982f);
  EXPECT_EQ(tau * 940.0f, 5906.1943f);
  EXPECT_EQ(tau * 660.0f, 4146.9023f);
  EXPECT_EQ(tau * 990.0f, 6220.3535f);
  EXPECT_EQ(tau * 880.0f, 5529.203f);
  EXPECT_EQ(tau * 1320.0f, 8293.8047f);
  EXPECT_EQ(tau * 1568.0f, 9852.035f);
  EXPECT_EQ(tau * 2093.0f, 13150.707f);
  EXPECT_EQ(tau * 2637.0f, 16568.76f);
  EXPECT_EQ(tau * 988.0f, 6207.787f);
  EXPECT_EQ(tau * 659.0f, 4140.619f);
  EXPECT_EQ(tau * 1319.0f, 8287.521f);
  EXPECT_EQ(tau * 1350.0f, 8482.3008f);
  EXPECT_EQ(tau * 6.0f, 37.699112f);
  EXPECT_EQ(tau * 31.0f, 194.77875f);
  EXPECT_EQ((2600.0f * tau) / 44100.0f, 0.37043723f);
}

TEST(SoundSynth, NoiseFromSevenStepsByHand) {
  EXPECT_EQ(7u ^ (7u << 13), 57351u);
  EXPECT_EQ(xorshift(7), 1892583u);
  Noise noise{7};
  const float first = noise.white();
  EXPECT_EQ(noise.state, 1892583u);
  EXPECT_NEAR(first, -0.99912, 1e-5);
  EXPECT_EQ(first, 1892583.0f * 2.3283064e-10f * 2.0f - 1.0f);
  // The ends of the range: the largest state rounds up to 2^32 and gives 1.
  EXPECT_EQ(white_of(0xFFFFFFFFu), 1.0f);
  EXPECT_EQ(white_of(1), -1.0f);
  // A non-zero state never reaches zero.
  uint32_t s = 1;
  for (int i = 0; i < 100000; ++i) ASSERT_NE(s = xorshift(s), 0u);
}

TEST(SoundSynth, RenderNormalisesAndFades) {
  const std::vector<float> silence = render(500, [](float) { return 0.0f; });
  ASSERT_EQ(silence.size(), 500u);
  for (float v : silence) EXPECT_EQ(v, 0.0f);

  const std::vector<float> ones = render(1000, [](float) { return 1.0f; });
  ASSERT_EQ(ones.size(), 1000u);
  for (size_t i = 0; i <= 780; ++i) ASSERT_EQ(ones[i], 0.9f) << i;
  for (size_t i = 781; i < 1000; ++i) {
    ASSERT_EQ(ones[i], 0.9f * (static_cast<float>(1000 - i) / 220.0f)) << i;
  }
  EXPECT_EQ(ones[999], 0.9f * (1.0f / 220.0f));

  // The raw level does not matter, a NaN sample does not count toward the
  // peak, and each sample's time is its index over 44100.
  std::vector<float> times;
  const std::vector<float> scaled = render(300, [&](float t) {
    times.push_back(t);
    return times.size() == 2 ? NAN : -4.0f;
  });
  EXPECT_EQ(scaled[0], -0.9f);
  EXPECT_TRUE(std::isnan(scaled[1]));
  ASSERT_EQ(times.size(), 300u);
  EXPECT_EQ(times[0], 0.0f);
  EXPECT_EQ(times[299], 299.0f / 44100.0f);
}

TEST(SoundSynth, AttackDecayAndEase) {
  EXPECT_EQ(attack_decay(0.0f, 0.01f, 0.1f), 0.0f);
  EXPECT_EQ(attack_decay(0.005f, 0.01f, 0.1f), 0.5f);
  EXPECT_EQ(attack_decay(0.01f, 0.01f, 0.1f), 1.0f);
  EXPECT_NEAR(attack_decay(0.11f, 0.01f, 0.1f), std::exp(-1.0f), 1e-6);
  EXPECT_NEAR(attack_decay(0.21f, 0.01f, 0.1f), std::exp(-2.0f), 1e-6);

  const std::pair<float, float> cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f},  {0.25f, 0.15625f},
                                           {0.5f, 0.5f},  {1.0f, 1.0f}, {2.0f, 1.0f}};
  for (auto [x, y] : cases) EXPECT_EQ(ease(x), y) << x;
}

TEST(SoundSynth, BiquadStepsAndClampsItsFrequency) {
  // An impulse into a band-pass section: y0 = alpha / (1 + alpha), then the
  // recursion with b1 = 0 and b2 = −alpha.
  const float w0 = (1000.0f * 6.2831855f) / 44100.0f;
  const float alpha = std::sin(w0) / (2.0f + 2.0f);
  const float c = std::cos(w0);
  Biquad band;
  const float y0 = band.bp(1.0f, 1000.0f, 2.0f);
  EXPECT_FLOAT_EQ(y0, alpha / (1.0f + alpha));
  const float y1 = band.bp(0.0f, 1000.0f, 2.0f);
  EXPECT_FLOAT_EQ(y1, (2.0f * c * y0) / (1.0f + alpha));
  const float y2 = band.bp(0.0f, 1000.0f, 2.0f);
  EXPECT_FLOAT_EQ(y2, (-alpha + 2.0f * c * y1 - (1.0f - alpha) * y0) / (1.0f + alpha));
  EXPECT_EQ(band.x1, 0.0f);
  EXPECT_EQ(band.x2, 0.0f);
  EXPECT_EQ(band.y1, y2);
  EXPECT_EQ(band.y2, y1);

  // A high-pass section lets nothing of a constant through in the long run.
  Biquad high;
  float last = 0.0f;
  for (int i = 0; i < 44100; ++i) last = high.hp(1.0f, 1200.0f, 0.7f);
  EXPECT_NEAR(last, 0.0f, 1e-5);

  struct Case {
    float fc, same_as;
  };
  for (const Case& k : {Case{5.0f, 20.0f}, Case{-100.0f, 20.0f}, Case{30000.0f, 19845.0f}}) {
    SCOPED_TRACE(k.fc);
    for (bool high_pass : {false, true}) {
      Biquad a, b;
      Noise noise{99};
      for (int i = 0; i < 200; ++i) {
        const float x = noise.white();
        ASSERT_EQ(a.run(x, high_pass, k.fc, 0.9f), b.run(x, high_pass, k.same_as, 0.9f));
      }
    }
  }
}

// The filters' sense: a band-pass passes its centre at 0 dB and cuts what
// lies two octaves away; a high-pass passes the highs and cuts the lows.
TEST(SoundSynth, FilterResponses) {
  auto gain = [](float hz, bool high_pass, float fc, float q) {
    Biquad f;
    float peak = 0.0f;
    for (int i = 0; i < 44100; ++i) {
      const float y = f.run(std::sin(static_cast<float>(i) * (tau * hz / 44100.0f)), high_pass, fc, q);
      if (i > 22050) peak = std::max(peak, std::abs(y));
    }
    return peak;
  };
  EXPECT_NEAR(gain(1000.0f, false, 1000.0f, 2.0f), 1.0f, 0.01f);
  EXPECT_LT(gain(4000.0f, false, 1000.0f, 2.0f), 0.2f);
  EXPECT_LT(gain(250.0f, false, 1000.0f, 2.0f), 0.2f);
  EXPECT_NEAR(gain(8000.0f, true, 1200.0f, 0.7f), 1.0f, 0.05f);
  EXPECT_LT(gain(100.0f, true, 1200.0f, 0.7f), 0.02f);
}

TEST(SoundSynth, MixKeepsTheLongerLengthAndRenormalises) {
  const std::vector<float> a = render(3969, [](float t) { return std::sin(t * 1000.0f); });
  const std::vector<float> b = render(661, [](float) { return 1.0f; });
  const std::vector<float> mixed = mix(a, b, 0.5f);
  ASSERT_EQ(mixed.size(), 3969u);
  float peak = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    peak = std::max(peak, std::abs(a[i] + (i < b.size() ? b[i] : 0.0f) * 0.5f));
  }
  for (size_t i = 661; i < mixed.size(); ++i) ASSERT_EQ(mixed[i], a[i] * 0.9f / peak) << i;
  EXPECT_EQ(mix(b, a, 1.0f).size(), 3969u);
  for (float v : mix(std::vector<float>(10, 0.0f), {}, 1.0f)) EXPECT_EQ(v, 0.0f);
}

TEST(SoundSynth, GeneratorsStepBeforeTheirFirstSample) {
  auto tone = sweep([](float) { return 2600.0f; }, [](float) { return 1.0f; });
  EXPECT_EQ(tone(0.0f), std::sin(0.37043723f));
  EXPECT_EQ(tone(1.0f / 44100.0f), std::sin(0.37043723f + 0.37043723f));

  // Noise through two one-pole stages: lp1 = w·a, lp2 = lp1·a, out = lp1 − 0.6·lp2.
  auto hiss = filtered_noise(7, [](float) { return 0.6f; }, [](float) { return 0.5f; });
  const float w = white_of(1892583u);
  const float lp1 = (w - 0.0f) * 0.6f + 0.0f;
  const float lp2 = (lp1 - 0.0f) * 0.6f + 0.0f;
  EXPECT_EQ(hiss(0.0f), (lp1 + lp2 * -0.6f) * 0.5f);
}

}  // namespace
