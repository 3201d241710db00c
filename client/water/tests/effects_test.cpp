// [SECTION] RippleSim: grid, bumps, impacts, the step, slopes, determinism
// [SECTION] Splashes: bursts, kicks, landing, drawing, bounds
// [SECTION] WakeTrail: laying, expiry, bounds

#include "client/water/effects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using water_fx::DropLook;
using water_fx::RippleSim;
using water_fx::Splashes;
using water_fx::WakeTrail;

constexpr float dt = 1.0f / 60.0f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A 4 m x 3 m box at the origin: 40 x 30 cells.
const map::Water small_box{{0, 0, 0}, {4, 1, 3}};
// The test level's pool.
const map::Water pool{{29, 0, 11}, {47, 5, 39}};

const map::World& level() {
  static const map::World world = map::test_world();
  return world;
}

bool all_finite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

float max_abs(const std::vector<float>& v) {
  float m = 0;
  for (float x : v) m = std::max(m, std::abs(x));
  return m;
}

std::size_t nonzero(const std::vector<float>& v) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](float x) { return x != 0; }));
}

// FNV-1a over the bytes of the field and the sources: pins the exact result.
std::uint64_t hash(const RippleSim& sim) {
  std::uint64_t h = 1469598103934665603ull;
  auto eat = [&](const void* data, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  eat(sim.heights().data(), sim.heights().size() * sizeof(float));
  eat(sim.previous().data(), sim.previous().size() * sizeof(float));
  for (const RippleSim::Source& s : sim.sources()) eat(&s, sizeof s);
  return h;
}

// ---------------------------------------------------------------------------
// [SECTION] RippleSim
// ---------------------------------------------------------------------------

TEST(RippleSim, GridCellsFollowTheBox) {
  struct Case {
    map::Water box;
    std::uint32_t nx, nz;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {0.12f, 1, 5}}, 2, 50},  // 1.2 cells rounds to 1, raised to 2
      {pool, 180, 280},
      {{{0, 0, 0}, {0.25f, 1, 0.35f}}, 3, 4},  // halves round away from zero
      {{{5, 0, 5}, {1, 1, 1}}, 2, 2},          // an inverted box still has a grid
      {{{0, 0, 0}, {nan, 1, inf}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.nz);
    RippleSim sim(c.box);
    EXPECT_EQ(sim.nx(), c.nx);
    EXPECT_EQ(sim.nz(), c.nz);
    EXPECT_EQ(sim.heights().size(), std::size_t{c.nx} * c.nz);
    EXPECT_EQ(sim.slopes().size(), 2 * std::size_t{c.nx} * c.nz);
  }
}

TEST(RippleSim, PushWindowIsClippedToTheGrid) {
  {
    SCOPED_TRACE("a point 1 m outside, whose window does not reach the grid");
    RippleSim sim(small_box);
    sim.push(-1.0f, 1.5f, 0.1f, 1.0f);
    sim.push(5.0f, 1.5f, 0.1f, 1.0f);
    sim.push(2.0f, 4.0f, 0.1f, 1.0f);
    EXPECT_EQ(nonzero(sim.heights()), 0u);
  }
  {
    SCOPED_TRACE("just outside the -x edge: only the first columns the window reaches");
    RippleSim sim(small_box);
    sim.push(-0.05f, 1.5f, 0.1f, 1.0f);  // cx = -0.5 -> column 0 (toward zero), n = 2
    for (std::uint32_t j = 0; j < sim.nz(); ++j) {
      for (std::uint32_t i = 0; i < sim.nx(); ++i) {
        const float h = sim.heights()[j * sim.nx() + i];
        const bool reached = i <= 2 && j >= 13 && j <= 17;
        EXPECT_EQ(h != 0.0f, reached) << i << "," << j;
      }
    }
  }
  {
    SCOPED_TRACE("radius 0.05 m counts as one cell: a 5 x 5 window");
    RippleSim sim(small_box);
    sim.push(2.05f, 1.55f, 0.05f, 1.0f);
    EXPECT_EQ(nonzero(sim.heights()), 25u);
    // The centre cell holds the full amount, a cell two away exp(-8) of it.
    EXPECT_FLOAT_EQ(sim.heights()[15 * 40 + 20], 1.0f);
    EXPECT_NEAR(sim.heights()[15 * 40 + 22], std::exp(-8.0f), 1e-6);
  }
}

TEST(RippleSim, HostileArgumentsChangeNothingOrStayBounded) {
  RippleSim sim(small_box);
  sim.push(nan, 1, 0.3f, 1);
  sim.push(1, 1, nan, 1);
  sim.push(1, 1, 0.3f, nan);
  sim.push(1, inf, 0.3f, 1);
  sim.push(1e30f, -1e30f, 0.3f, 1);  // far off: no index is ever made from it
  sim.impact(nan, 1, 5);
  sim.impact(1, 1, inf);
  EXPECT_EQ(nonzero(sim.heights()), 0u);
  EXPECT_TRUE(sim.sources().empty());

  // A huge radius covers the whole grid with (nearly) the full amount.
  sim.push(2, 1.5f, 1e30f, 0.5f);
  EXPECT_EQ(nonzero(sim.heights()), sim.heights().size());
  EXPECT_FLOAT_EQ(*std::min_element(sim.heights().begin(), sim.heights().end()), 0.5f);

  for (int i = 0; i < 300; ++i) sim.impact(2, 1.5f, 3);
  EXPECT_EQ(sim.sources().size(), RippleSim::max_sources);
  for (int i = 0; i < 10; ++i) sim.step(dt, nan, nan);
  EXPECT_TRUE(all_finite(sim.heights()));
}

TEST(RippleSim, BumpSpreadsAndDecays) {
  RippleSim sim(pool);
  sim.push(38, 25, 0.3f, 0.05f);
  const std::uint32_t nx = sim.nx();
  const std::size_t centre = 140 * nx + 90;
  const std::size_t ring = 140 * nx + 100;  // 1 m away along x

  // Energy of the discrete field: motion plus stretch between neighbours.
  const float speed = 1.2f, fade = 2.5f;
  const float c2 = std::pow(speed * dt / RippleSim::cell, 2.0f);
  auto energy = [&] {
    const auto& h = sim.heights();
    const auto& p = sim.previous();
    double e = 0;
    for (std::uint32_t j = 0; j + 1 < sim.nz(); ++j) {
      for (std::uint32_t i = 0; i + 1 < nx; ++i) {
        const std::size_t k = j * nx + i;
        const double v = h[k] - p[k];
        const double gx = h[k + 1] - h[k], gz = h[k + nx] - h[k];
        e += v * v + c2 * (gx * gx + gz * gz);
      }
    }
    return e;
  };

  EXPECT_EQ(sim.heights()[ring], 0.0f);
  double last = energy();
  for (int s = 1; s <= 240; ++s) {
    sim.step(dt, speed, fade);
    if (s % 20 == 0) {
      const double e = energy();
      EXPECT_LT(e, last) << "step " << s;
      last = e;
    }
    if (s == 60) {
      EXPECT_LT(std::abs(sim.heights()[centre]), 0.05f);
      EXPECT_NE(sim.heights()[ring], 0.0f);
    }
  }
  EXPECT_TRUE(all_finite(sim.heights()));
  EXPECT_LT(max_abs(sim.heights()), 0.05f * 0.1f);
}

TEST(RippleSim, ImpactRingsAndEndsAfterOneSecond) {
  RippleSim sim(small_box);
  sim.impact(2.05f, 1.55f, 100);  // strength capped at 16
  ASSERT_EQ(sim.sources().size(), 1u);
  EXPECT_FLOAT_EQ(sim.sources()[0].amplitude, 16 * 0.006f);
  EXPECT_FLOAT_EQ(sim.heights()[15 * 40 + 20], -16 * 0.006f);

  // With no wave motion (speed 0) and no damping every cell moves on its
  // own as new = 2h - p + push, so what the source pushed each step shows as
  // the difference: up while cos(age 6 pi) > 0 (below 1/12 s), down until
  // 1/4 s, then up again, changing sign every 1/6 s.
  const std::size_t centre = 15 * 40 + 20;
  int steps = 0;
  while (!sim.sources().empty()) {
    const float h = sim.heights()[centre];
    const float p = sim.previous()[centre];
    sim.step(dt, 0.0f, inf);
    ++steps;
    const float pushed = sim.heights()[centre] - (2 * h - p);
    const float age = static_cast<float>(steps) / 60.0f;
    const float wave = std::cos(age * 6.2831853f * 3.0f);
    if (std::abs(wave) > 0.1f) {
      EXPECT_EQ(pushed > 0, wave > 0) << "step " << steps;
    }
    ASSERT_LT(steps, 100);
  }
  EXPECT_EQ(steps, 61);  // 60 additions of 1/60 in f32 stay just under 1
}

TEST(RippleSim, StepBoundsSpeedAndFade) {
  auto run = [](float speed, float fade) {
    RippleSim sim(small_box);
    sim.push(2, 1.5f, 0.3f, 0.1f);
    for (int i = 0; i < 30; ++i) sim.step(dt, speed, fade);
    return hash(sim);
  };
  // c2 is held at 0.45: any speed from 100 m/s up gives the same field.
  EXPECT_EQ(run(100, 2.5f), run(1e6f, 2.5f));
  EXPECT_EQ(run(100, 2.5f), run(inf, 2.5f));
  EXPECT_EQ(run(100, 2.5f), run(nan, 2.5f));
  EXPECT_NE(run(100, 2.5f), run(1.2f, 2.5f));
  // A fade of zero, below zero or not a number acts as 0.05 s.
  for (float fade : {0.0f, -3.0f, nan, 0.01f}) EXPECT_EQ(run(1.2f, fade), run(1.2f, 0.05f)) << fade;
  EXPECT_NE(run(1.2f, 0.06f), run(1.2f, 0.05f));
}

TEST(RippleSim, EdgesReflectWithoutLeaking) {
  RippleSim sim(small_box);
  sim.push(0, 0, 0.3f, 0.2f);  // the corner: three quarters of the bump cut off
  EXPECT_GT(sim.heights()[0], 0.0f);
  RippleSim undamped = sim;
  for (int i = 0; i < 600; ++i) {
    sim.step(dt, 100, 2.5f);
    // No damping and the fastest waves: the scheme's worst case stays finite.
    undamped.step(dt, 100, inf);
  }
  EXPECT_LT(max_abs(sim.heights()), 0.2f);
  EXPECT_TRUE(all_finite(undamped.heights()));
}

TEST(RippleSim, SlopeBytesOfKnownFields) {
  RippleSim sim(small_box);
  for (std::int8_t b : sim.slopes()) ASSERT_EQ(b, 0);

  // A ramp along x rising 0.05 m per cell: neighbours differ by 0.1 m.
  auto field = sim.surface();
  const std::uint32_t nx = sim.nx();
  for (std::uint32_t j = 0; j < sim.nz(); ++j) {
    for (std::uint32_t i = 0; i < nx; ++i) field[j * nx + i] = 0.05f * static_cast<float>(i);
  }
  auto bytes = sim.slopes();
  EXPECT_EQ(bytes[2 * (5 * nx + 10)], 127);    // (0.1 / 0.1) -> 1 -> 127
  EXPECT_EQ(bytes[2 * (5 * nx + 10) + 1], 0);  // flat along z
  EXPECT_EQ(bytes[2 * (5 * nx + 0)], 64);      // border: (0.05 - 0) / 0.1 = 0.5 -> 63.5 -> 64
  EXPECT_EQ(bytes[2 * (5 * nx + nx - 1)], 64);

  // Falling along z, steeper than 1: clamped before scaling, so -127.
  for (std::uint32_t j = 0; j < sim.nz(); ++j) {
    for (std::uint32_t i = 0; i < nx; ++i) field[j * nx + i] = -0.2f * static_cast<float>(j);
  }
  bytes = sim.slopes();
  EXPECT_EQ(bytes[2 * (7 * nx + 3)], 0);
  EXPECT_EQ(bytes[2 * (7 * nx + 3) + 1], -127);
  EXPECT_EQ(*std::min_element(bytes.begin(), bytes.end()), -127);

  // A NaN cell (never made by the simulation) gives a saturated byte, not
  // an undefined conversion.
  field[2 * nx + 2] = nan;
  bytes = sim.slopes();
  EXPECT_EQ(bytes[2 * (2 * nx + 3)], -127);
}

TEST(RippleSim, ScriptedRunIsPinned) {
  RippleSim sim(pool);
  Splashes spray;
  for (int s = 0; s < 180; ++s) {
    if (s == 0) sim.impact(35, 20, 9);
    if (s == 40) sim.impact(40.3f, 30.7f, 30);
    if (s % 3 == 0) sim.push(33 + 0.05f * static_cast<float>(s), 22, 0.35f, -0.004f);
    if (s == 90) sim.push(29.02f, 11.01f, 0.12f, -0.012f);  // at the corner
    sim.step(dt, 1.2f, 2.5f);
  }
  EXPECT_EQ(hash(sim), 5859410800265003518u);
}

// ---------------------------------------------------------------------------
// [SECTION] Splashes
// ---------------------------------------------------------------------------

std::size_t count_mist(const Splashes& s, bool mist) {
  return static_cast<std::size_t>(std::count_if(s.drops().begin(), s.drops().end(),
                                                [&](const water_fx::Drop& d) { return d.mist == mist; }));
}

TEST(Splashes, EntrySpeedAndAmountGiveDropsAndPuffs) {
  struct Case {
    float speed, amount;
    std::size_t drops, puffs;
  };
  const Case cases[] = {
      {2.5f, 0.3f, 0, 0},
      {5, 0.3f, 2, 0},   // 7 x 0.3 = 2.1
      {20, 0.3f, 11, 1}, // 35 x 0.3 = 10.5 rounds away from zero; 0.9 puffs round up
      {20, 0, 0, 0},
      {20, -1, 0, 0},
      {20, 1, 35, 3},
      {60, 5, 175, 6},   // puffs: min(amount, 2) x min(9, 3)
      // A splash amount beyond any sensible count is held to one burst's
      // bound instead of making billions of drops.
      {20, 1e9f, Splashes::max_burst_drops, 6},
      {20, 3e38f, Splashes::max_burst_drops, 6},
      {20, nan, 0, 0},
      {20, inf, 0, 0},
      {nan, 0.3f, 0, 0},
      {inf, 0.3f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", amount " << c.amount);
    Splashes s;
    s.burst({38, 5, 25}, c.speed, c.amount);
    EXPECT_EQ(count_mist(s, false), c.drops);
    EXPECT_EQ(count_mist(s, true), c.puffs);
    for (const water_fx::Drop& d : s.drops()) {
      EXPECT_TRUE(std::isfinite(d.vel.y) && std::isfinite(d.pos.x) && std::isfinite(d.size));
      EXPECT_GT(d.life, 0.0f);
    }
  }
  Splashes s;
  s.burst({nan, 5, 25}, 20, 0.3f);
  EXPECT_TRUE(s.drops().empty());
}

TEST(Splashes, DropListIsBounded) {
  Splashes s;
  for (int i = 0; i < 100; ++i) s.burst({38, 5, 25}, 40, 50);
  EXPECT_EQ(s.drops().size(), Splashes::max_drops);
  s.kick({38, 5, 25}, {1, 0, 0});
  EXPECT_EQ(s.drops().size(), Splashes::max_drops);
  std::vector<DropLook> out;
  s.particles(out);
  EXPECT_EQ(out.size(), Splashes::max_drops);
}

TEST(Splashes, DropsFallingIntoWaterAreReportedOnce) {
  Splashes s;
  s.burst({38, 5, 25}, 20, 1);
  const std::size_t made = count_mist(s, false);
  std::size_t reported = 0;
  for (int i = 0; i < 180; ++i) {
    for (glm::vec3 p : s.update(dt, level())) {
      ++reported;
      EXPECT_EQ(p.y, 5.0f);  // the surface height, not where the drop got to
      EXPECT_TRUE(pool.min.x <= p.x && p.x <= pool.max.x && pool.min.z <= p.z && p.z <= pool.max.z);
    }
  }
  EXPECT_EQ(reported, made);
  EXPECT_TRUE(s.drops().empty());  // the puffs ran out of life too
}

TEST(Splashes, DropsOnDryGroundEndByLifeOrDepth) {
  {
    SCOPED_TRACE("high above dry ground: life runs out first");
    Splashes s;
    s.kick({0, 100, 0}, {0, 0, 0});
    int steps = 0;
    while (!s.drops().empty()) {
      EXPECT_TRUE(s.update(dt, level()).empty());
      ++steps;
    }
    EXPECT_NEAR(steps, 72, 1);  // 1.2 s
  }
  {
    SCOPED_TRACE("on dry ground: the drop falls through y = -5 first");
    Splashes s;
    s.burst({0, 0, 0}, 5, 0.3f);
    int steps = 0;
    while (!s.drops().empty()) {
      EXPECT_TRUE(s.update(dt, level()).empty());
      ++steps;
    }
    EXPECT_LT(steps, 120);
  }
}

TEST(Splashes, AlphaFadesOverTheLastMoments) {
  Splashes s;
  s.burst({38, 5, 25}, 7.5f, 0.3f);  // one puff (0.3 x 1.125 rounds up), a few drops
  ASSERT_EQ(count_mist(s, true), 1u);
  std::vector<DropLook> out;
  s.particles(out);
  ASSERT_EQ(out.size(), s.drops().size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const water_fx::Drop& d = s.drops()[i];
    EXPECT_EQ(out[i].pos, d.pos);
    EXPECT_EQ(out[i].size, d.size);
    if (d.mist) {
      EXPECT_EQ(out[i].vel, glm::vec3(0.0f));
      EXPECT_FLOAT_EQ(out[i].alpha, 0.3f * std::min(d.life / 0.6f, 1.0f));
    } else {
      EXPECT_EQ(out[i].vel, d.vel);
      EXPECT_FLOAT_EQ(out[i].alpha, 0.85f);
    }
  }
  // Late in life both fade linearly: a puff over its last 0.6 s, a drop
  // over its last 0.3 s.
  Splashes late;
  late.burst({0, 50, 0}, 7.5f, 0.3f);
  while (late.drops().back().life > 0.3f) late.update(dt, level());
  out.clear();
  late.particles(out);
  const water_fx::Drop& puff = late.drops().back();
  ASSERT_TRUE(puff.mist);
  EXPECT_FLOAT_EQ(out.back().alpha, 0.3f * puff.life / 0.6f);
  EXPECT_LT(out.back().alpha, 0.15f);
  Splashes kicked;
  kicked.kick({0, 50, 0}, {0, 0, 0});
  for (int i = 0; i < 60; ++i) kicked.update(dt, level());  // 0.2 s left
  out.clear();
  kicked.particles(out);
  EXPECT_NEAR(out[0].alpha, 0.85f * 0.2f / 0.3f, 1e-4);
}

TEST(Splashes, SameCallsSameDrops) {
  Splashes a, b;
  for (Splashes* s : {&a, &b}) {
    s->burst({38, 5, 25}, 12, 0.3f);
    s->kick({38, 5, 25}, {3, 0, 1});
    s->update(dt, level());
    s->kick({38.5f, 5, 25}, {3, 0, 1});
  }
  ASSERT_EQ(a.drops().size(), b.drops().size());
  for (std::size_t i = 0; i < a.drops().size(); ++i) {
    EXPECT_EQ(std::memcmp(&a.drops()[i].pos, &b.drops()[i].pos, sizeof(glm::vec3) * 2), 0);
    EXPECT_EQ(a.drops()[i].life, b.drops()[i].life);
  }
  // The first kick from a fresh generator: a pinned drop.
  Splashes k;
  k.kick({1, 2, 3}, {0, 0, 0});
  ASSERT_EQ(k.drops().size(), 1u);
  EXPECT_FLOAT_EQ(k.drops()[0].life, 1.2f);
  EXPECT_FLOAT_EQ(k.drops()[0].pos.y, 2.02f);
}

// ---------------------------------------------------------------------------
// [SECTION] WakeTrail
// ---------------------------------------------------------------------------

TEST(WakeTrail, LaysPointsEveryQuarterMetre) {
  WakeTrail w;
  w.update(10, 10, 0.29f, true, 1, 2);
  w.update(10, 10, 3, false, 1, 2);
  w.update(10, 10, nan, true, 1, 2);
  EXPECT_TRUE(w.points().empty());
  WakeTrail slowest;  // 0.3 m/s is fast enough
  slowest.update(10, 10, 0.3f, true, 1, 2);
  EXPECT_EQ(slowest.points().size(), 2u);

  w.update(10, 10, 2, true, 1, 2);
  ASSERT_EQ(w.points().size(), 2u);
  EXPECT_EQ(w.points()[0], w.points()[1]);

  w.update(10.2f, 10, 2, true, 1.1f, 2);  // 0.2 m: only the head moves
  ASSERT_EQ(w.points().size(), 2u);
  EXPECT_EQ(w.points()[0], glm::vec4(10.2f, 10, 1.1f, 2));
  EXPECT_EQ(w.points()[1], glm::vec4(10, 10, 1, 2));

  w.update(10.3f, 10, 2.5f, true, 1.2f, 2);  // 0.3 m from point 1: laid
  ASSERT_EQ(w.points().size(), 3u);
  EXPECT_EQ(w.points()[0], w.points()[1]);
  EXPECT_EQ(w.points()[1], glm::vec4(10.3f, 10, 1.2f, 2.5f));

  w.update(13.9f, 10, 2, true, 1.3f, 2);  // a jump of 3.6 m starts afresh
  ASSERT_EQ(w.points().size(), 2u);
  EXPECT_EQ(w.points()[1], glm::vec4(13.9f, 10, 1.3f, 2));
}

TEST(WakeTrail, NeverHoldsMoreThanItsBound) {
  WakeTrail w;
  for (int i = 0; i < 200; ++i) {
    w.update(0.3f * static_cast<float>(i), 0, 2, true, 0.1f * static_cast<float>(i), 100);
    EXPECT_LE(w.points().size(), WakeTrail::max_points);
  }
  EXPECT_EQ(w.points().size(), WakeTrail::max_points);
  EXPECT_EQ(w.points()[0].x, 0.3f * 199);
}

TEST(WakeTrail, PointsExpireAfterThreeFadeTimes) {
  WakeTrail w;
  w.update(0, 0, 2, true, 10, 2);
  w.update(0.5f, 0, 2, true, 11, 2);
  ASSERT_EQ(w.points().size(), 3u);
  w.update(0.5f, 0, 0, false, 15.99f, 2);  // ages 5.99 and 4.99: kept
  EXPECT_EQ(w.points().size(), 3u);
  w.update(0.5f, 0, 0, false, 16, 2);  // the point laid at 10 is 6 s old
  EXPECT_EQ(w.points().size(), 2u);
  w.update(0.5f, 0, 0, false, 17, 2);
  EXPECT_TRUE(w.points().empty());
}

TEST(WakeTrail, FadeOfZeroOrLessStillKeepsATrail) {
  // Taken as written, a fade of 0 or less drops every point the moment it
  // is laid, so the swimmer only ever has the two fresh points and no wake.
  for (float fade : {0.0f, -1.0f, nan, 0.05f}) {
    SCOPED_TRACE(fade);
    WakeTrail w;
    float now = 0;
    for (int i = 0; i < 12; ++i, now += dt) w.update(0.3f * static_cast<float>(i), 0, 4, true, now, fade);
    EXPECT_GT(w.points().size(), 10u);  // 0.3 s of points, as with a fade of 0.1 s
    for (int i = 0; i < 30; ++i, now += dt) w.update(3.3f, 0, 0, false, now, fade);
    EXPECT_TRUE(w.points().empty());
  }
}

}  // namespace
