// Prediction and Remotes on fixed data: the acknowledgement walk, the
// agreement rule, replay through the shared movement step, the input window,
// and the playback clock with its interpolation.

#include <gtest/gtest.h>

#include <cmath>

#include "client/online/prediction.hpp"
#include "game/map.hpp"
#include "game/player.hpp"

namespace {

using online::Prediction;
using online::Remotes;
using player::MoveInput;
using player::PlayerState;

constexpr float dt = 1.0f / 60.0f;

const map::World& world() {
  // Built on first use and then shared, so every step in these tests runs against the same world.
  static const map::World w = map::test_world();
  return w;
}

MoveInput walk(uint32_t i) {
  MoveInput in;
  in.keys.forward = true;
  // The yaw differs from one index to the next, so a replay that picked the wrong input would end
  // in a different state.
  in.yaw = 0.1f * static_cast<float>(i);
  return in;
}

// Records n inputs with the states the movement step gives from a player
// standing at the origin; returns the states, index i after input i + 1.
std::vector<PlayerState> record_walk(Prediction& p, uint32_t n) {
  std::vector<PlayerState> states;
  PlayerState s = PlayerState::fresh({0.0f, 1.125f, 0.0f});
  for (uint32_t i = 0; i < n; ++i) {
    s = player::step(s, walk(i), {}, {}, world(), dt);
    states.push_back(s);
    // Numbers start at 1, so input n is `walk(n - 1)` and its result is `states[n - 1]`.
    EXPECT_EQ(p.record(walk(i), s), i + 1);
  }
  return states;
}

std::vector<uint32_t> seqs(const Prediction& p) {
  std::vector<uint32_t> out;
  for (const auto& e : p.history()) out.push_back(e.seq);
  return out;
}

TEST(Prediction, AMatchingAckDropsUpToItAndCorrectsNothing) {
  Prediction p;
  const auto states = record_walk(p, 10);
  // `states[3]` is the state after input 4, exactly what was predicted. An empty result tells the
  // caller to keep its current state.
  EXPECT_EQ(p.reconcile(4, states[3], {}, {}, world(), dt), std::nullopt);
  EXPECT_EQ(seqs(p), (std::vector<uint32_t>{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(p.corrections(), 0u);
}

TEST(Prediction, AMismatchReplaysTheNewerInputsFromTheServersState) {
  Prediction p;
  const auto states = record_walk(p, 10);
  PlayerState server = states[3];
  // 2 mm is past the position tolerance, which lies between 0.9 and 1.1 mm, so this counts as a
  // mismatch.
  server.position.x += 0.002f;
  const auto fixed = p.reconcile(4, server, {}, {}, world(), dt);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(p.corrections(), 1u);
  PlayerState s = server;
  // Inputs 5 to 10 are `walk(4)` to `walk(9)`, and input 5 is now the front of the history, hence
  // `i - 4`. The stored states must be rewritten too: a later ack is compared with them, and the
  // old ones would bring up the same error again.
  for (uint32_t i = 4; i < 10; ++i) {
    s = player::step(s, walk(i), {}, {}, world(), dt);
    EXPECT_EQ(p.history()[i - 4].state, s) << "entry " << i + 1;
  }
  EXPECT_EQ(*fixed, s);
  EXPECT_EQ(seqs(p), (std::vector<uint32_t>{5, 6, 7, 8, 9, 10}));
}

// With no newer input to replay, the corrected state is the server's own, and the acknowledged
// entry leaves the history empty.
TEST(Prediction, AMismatchOnTheNewestInputReturnsTheServersStateItself) {
  Prediction p;
  const auto states = record_walk(p, 3);
  PlayerState server = states[2];
  server.velocity.z += 1.0f;
  EXPECT_EQ(p.reconcile(3, server, {}, {}, world(), dt), server);
  EXPECT_TRUE(p.history().empty());
}

// An ack older than the history leaves it alone, while one beyond the newest input empties it.
// Neither counts as a correction, because there is no entry to compare the server's state with.
TEST(Prediction, AcksOutsideTheHistoryChangeNothingOrForgetEverything) {
  Prediction p;
  const auto states = record_walk(p, 3);
  // The server's ack before the player sent anything.
  EXPECT_EQ(p.reconcile(0, states[0], {}, {}, world(), dt), std::nullopt);
  EXPECT_EQ(seqs(p), (std::vector<uint32_t>{1, 2, 3}));
  // An ack of an input never recorded.
  EXPECT_EQ(p.reconcile(7, states[0], {}, {}, world(), dt), std::nullopt);
  EXPECT_TRUE(p.history().empty());
  EXPECT_EQ(p.corrections(), 0u);
  // Already forgotten: nothing to compare.
  EXPECT_EQ(p.reconcile(2, states[0], {}, {}, world(), dt), std::nullopt);
}

// Position and velocity are compared with a tolerance; swimming and whether a climb is under way
// must match exactly. Yaw, timers, depth and splash may differ without forcing a replay. A NaN
// must count as disagreement, although any ordered comparison with it is false, so the form of the
// check matters.
TEST(Prediction, AgreementTolerancesAndFlags) {
  const PlayerState base = PlayerState::fresh({1.0f, 2.0f, 3.0f});
  const struct {
    const char* name;
    void (*change)(PlayerState&);
    bool agrees;
  } cases[] = {
      {"same", [](PlayerState&) {}, true},
      {"0.0009 m off", [](PlayerState& s) { s.position.y += 0.0009f; }, true},
      {"0.0011 m off", [](PlayerState& s) { s.position.y += 0.0011f; }, false},
      {"0.002 m off in x", [](PlayerState& s) { s.position.x += 0.002f; }, false},
      {"velocity 0.009 off", [](PlayerState& s) { s.velocity.x += 0.009f; }, true},
      {"velocity 0.011 off", [](PlayerState& s) { s.velocity.z -= 0.011f; }, false},
      {"swimming differs", [](PlayerState& s) { s.swimming = true; }, false},
      {"a climb on one side", [](PlayerState& s) { s.climb = player::Climb{{}, {}, 0.0f, 0.5f}; }, false},
      {"yaw, timers, depth, splash differ",
       [](PlayerState& s) {
         s.yaw = 2.0f;
         s.grounded = true;
         s.air_time = 1.0f;
         s.jump_timer = 0.1f;
         s.depth = 0.3f;
         s.splash = 2.0f;
       },
       true},
      {"NaN position", [](PlayerState& s) { s.position.x = NAN; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerState other = base;
    c.change(other);
    EXPECT_EQ(Prediction::agrees(base, other), c.agrees);
  }
  PlayerState a = base, b = base;
  a.climb = player::Climb{{0, 0, 0}, {1, 1, 1}, 0.1f, 0.5f};
  b.climb = player::Climb{{5, 5, 5}, {6, 6, 6}, 0.3f, 0.9f};
  EXPECT_TRUE(Prediction::agrees(a, b)) << "the climb's contents play no part";
}

// With fewer than twelve recorded, all of them are sent. After 300 the history holds 61 to 300,
// which is 240 entries, and the message covers 289 to 300. Input 289 is `walk(288)`, as indexes
// start at 0.
TEST(Prediction, SendsTheNewestTwelveAndKeeps240) {
  Prediction p;
  EXPECT_TRUE(p.to_send().second.empty());
  for (uint32_t i = 0; i < 5; ++i) p.record(walk(i), {});
  auto [first, inputs] = p.to_send();
  EXPECT_EQ(first, 1u);
  ASSERT_EQ(inputs.size(), 5u);
  EXPECT_EQ(inputs[4], walk(4));
  for (uint32_t i = 5; i < 300; ++i) p.record(walk(i), {});
  EXPECT_EQ(p.history().size(), 240u);
  EXPECT_EQ(p.history().front().seq, 61u);
  std::tie(first, inputs) = p.to_send();
  EXPECT_EQ(first, 289u);
  ASSERT_EQ(inputs.size(), 12u);
  EXPECT_EQ(inputs.front(), walk(288));
  EXPECT_EQ(inputs.back(), walk(299));
}

// --- Remotes -----------------------------------------------------------------

net::RemotePlayer at(uint64_t id, float x, float yaw = 0.0f, uint8_t hp = 100) {
  net::RemotePlayer p;
  p.id = id;
  p.feet = {x, 0.0f, 0.0f};
  p.yaw = yaw;
  p.hp = hp;
  return p;
}

TEST(Remotes, OnlyNewerTicksAreBufferedAndTheNewest32Kept) {
  Remotes r;
  EXPECT_TRUE(r.push(5, {at(1, 5.0f)}));
  EXPECT_TRUE(r.push(7, {at(1, 7.0f)}));
  EXPECT_FALSE(r.push(6, {at(1, 6.0f)}));
  EXPECT_FALSE(r.push(7, {at(1, 6.0f)}));
  ASSERT_EQ(r.buffer().size(), 2u);
  // The refused pushes carried x = 6, so 7 here shows that a repeated tick did not overwrite the
  // buffered one.
  EXPECT_EQ(r.buffer().back().players[0].feet.x, 7.0f);
  // Ticks 5, 7 and 8 to 47 make 42 accepted pushes; the newest 32 of them are 16 to 47.
  for (uint32_t t = 8; t < 48; ++t) r.push(t, {});
  EXPECT_EQ(r.buffer().size(), 32u);
  EXPECT_EQ(r.buffer().front().tick, 16u);
}

TEST(Remotes, NothingBeforeTheFirstAdvanceThenThreeTicksBehind) {
  Remotes r;
  // Time passing with an empty buffer does not start the clock.
  r.advance(0.5f);
  EXPECT_FALSE(r.started());
  EXPECT_TRUE(r.sample().empty());
  r.push(10, {at(1, 10.0f)});
  r.push(11, {at(1, 11.0f)});
  EXPECT_TRUE(r.sample().empty()) << "not started";
  r.advance(0.0f);
  EXPECT_TRUE(r.started());
  // The clock starts three ticks behind the newest: 11 - 3 = 8, which is before the oldest
  // buffered tick, 10.
  EXPECT_EQ(r.clock(), 8.0f);
  // Every buffered tick is ahead of the clock: the oldest is shown.
  EXPECT_EQ(r.sample(), (std::vector{at(1, 10.0f)}));
}

TEST(Remotes, InterpolatesPositionAndTheShorterTurn) {
  Remotes r;
  r.push(10, {at(1, 0.0f, 3.1f), at(2, 0.0f), at(3, 0.0f)});
  r.push(11, {at(1, 2.0f, -3.1f, 40), at(2, 6.0f), at(4, 1.0f)});
  // The two empty snapshots only move the newest tick to 13, so the clock starts exactly on 10 and
  // the samples fall between ticks 10 and 11.
  r.push(12, {});
  r.push(13, {});
  r.advance(0.0f);
  EXPECT_EQ(r.clock(), 10.0f);
  // Playback runs at 30 ticks a second, so 1/60 s is half a tick and the sample lies midway
  // between the two snapshots.
  r.advance(1.0f / 60.0f);
  EXPECT_FLOAT_EQ(r.clock(), 10.5f);
  const auto s = r.sample();
  ASSERT_EQ(s.size(), 3u) << "B's players only, in B's order";
  EXPECT_EQ(s[0].id, 1u);
  EXPECT_FLOAT_EQ(s[0].feet.x, 1.0f);
  // From 3.1 to -3.1 the short way is 2π - 6.2, about 0.083; half of that is the 0.0416 added
  // here. A plain average would give 0, facing the opposite way.
  EXPECT_NEAR(s[0].yaw, 3.1f + 0.0416f, 0.001f) << "across π, not the long way";
  EXPECT_EQ(s[0].hp, 40) << "other fields from the newer snapshot";
  EXPECT_EQ(s[1], at(2, 6.0f)) << "moved 6 m: no interpolation";
  EXPECT_EQ(s[2], at(4, 1.0f)) << "new in B: as B has it";
}

TEST(Remotes, AtOrPastTheNewestTickShowsIt) {
  Remotes r;
  r.push(10, {at(1, 0.0f)});
  r.push(14, {at(1, 4.0f)});
  r.advance(0.0f);  // goal 11
  // Ten seconds would carry the clock some 300 ticks on; it stops at the newest tick, 14, instead.
  r.advance(10.0f);
  EXPECT_EQ(r.clock(), 14.0f) << "never past the newest";
  EXPECT_EQ(r.sample(), (std::vector{at(1, 4.0f)}));
}

// Each case starts at 20 - 3 = 17 and may then get a newer tick that moves the goal. The speed
// changes by 10 % for each tick of distance from the goal, up to 10 %: 1 and 9 behind both play at
// 1.1 times normal, reaching 17 + 3.3 = 20.3. At 12 behind, the clock jumps to the goal.
TEST(Remotes, TheClockSnapsWhenFarOffAndDriftsWhenNear) {
  const struct {
    uint32_t newest_after;
    float dt;
    float clock;
  } cases[] = {
      {32, 0.0f, 29.0f},                 // 12 behind the goal of 29: jumps there
      {29, 0.1f, 17.0f + 0.1f * 30.0f * 1.1f},  // 9 behind: 10 % faster
      {21, 0.1f, 17.0f + 0.1f * 30.0f * 1.1f * 1.0f},  // 1 behind: clamp(0.1) too
      {20, 0.1f, 20.0f},                 // at the goal: normal speed, capped at the newest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newest_after);
    Remotes r;
    r.push(20, {});
    r.advance(0.0f);
    ASSERT_EQ(r.clock(), 17.0f);
    // The last case pushes nothing, so its goal stays at 17 and the clock runs at normal speed up
    // to the newest tick, 20.
    if (c.newest_after > 20) r.push(c.newest_after, {});
    r.advance(c.dt);
    EXPECT_FLOAT_EQ(r.clock(), c.clock);
  }
  Remotes ahead;
  ahead.push(20, {});
  ahead.advance(0.0f);
  // The clock stands on its goal, so this is normal speed: 17 + 0.05 × 30 = 18.5.
  ahead.advance(0.05f);
  ahead.push(21, {});  // the clock at 18.5 runs half a tick ahead of the goal of 18
  ahead.advance(0.01f);
  // Half a tick ahead slows playback by 5 %, giving 18.5 + 0.285 = 18.785. The clock eases back
  // towards the goal without running backwards.
  EXPECT_FLOAT_EQ(ahead.clock(), 18.5f + 0.01f * 30.0f * 0.95f);
}

}  // namespace
