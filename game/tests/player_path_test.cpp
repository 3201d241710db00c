// A scripted tour of the test level, about three minutes of 60 Hz steps,
// hashed state by state: the movement step must give bit-identical results
// for the same start, inputs and settings, and any change of its results
// (including through the collision queries beneath it) changes the hash.

#include "game/player.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "game/tests/level_support.hpp"

namespace {

using player::MoveInput;
using player::PlayerState;

// Leg lengths count these steps, so 60 of them are one second of play.
constexpr float dt = 1.0f / 60.0f;
constexpr float pi = 3.14159265f;

// One stretch of the tour: up to `steps` inputs, each made from the state
// so far and the step's index in the leg, stopping early once `done` holds.
struct Leg {
  const char* name;
  int steps;
  // Called before each step with the state that step starts from; the index begins at 0 again in
  // every leg.
  std::function<MoveInput(const PlayerState&, int)> input;
  // Tested after a step, so a leg runs at least one. Left null, the leg uses up all its steps.
  std::function<bool(const PlayerState&)> done = nullptr;
};

MoveInput go(float yaw) {
  MoveInput in;
  in.keys.forward = true;
  in.yaw = yaw;
  return in;
}

// Yaw 0 faces +z and pi/2 faces +x, hence x as the first argument: from the origin, a target at
// (1, 0) gives pi/2.
float yaw_to(const PlayerState& s, float x, float z) {
  return std::atan2(x - s.position.x, z - s.position.z);
}

// Aims anew from the current position in every step, so a player pushed aside by an obstacle still
// heads for the point. Height is ignored. The leg ends within 0.5 m of the point or after 2400
// steps (40 s), and running out is not reported here: the next leg simply starts from wherever the
// player stands.
Leg walk_to(const char* name, float x, float z) {
  return {name, 2400, [x, z](const PlayerState& s, int) { return go(yaw_to(s, x, z)); },
          [x, z](const PlayerState& s) {
            return std::hypot(s.position.x - x, s.position.z - z) < 0.5f;
          }};
}

// Asks for the same rush in every step and has no end condition; once the player has arrived, the
// remaining steps leave it in place. The lambda copies its values because the leg outlives this
// call.
Leg rush(const char* name, int steps, glm::vec3 target, float speed, float stop) {
  return {name, steps, [=](const PlayerState&, int) {
            MoveInput in;
            in.rush = player::Rush{target, speed, stop};
            return in;
          }};
}

// The legs form one path: each starts in the state the previous one left, so changing, adding or
// reordering a leg moves all later ones and changes the pinned hash.
std::vector<Leg> tour() {
  const float east = pi / 2, west = -pi / 2;
  return {
      {"settle", 30, [](const PlayerState&, int) { return MoveInput{}; }},
      {"walk", 60, [](const PlayerState&, int) { return go(0); }},
      {"strafe", 60,
       [](const PlayerState&, int) {
         MoveInput in;
         in.keys.right = true;
         return in;
       }},
      {"jumps", 120,
       [](const PlayerState&, int i) {
         MoveInput in = go(0.3f);
         // Pressed for single steps, at 0, 40 and 80.
         in.jump = i % 40 == 0;
         return in;
       }},
      walk_to("to stairs", -8, 8),
      {"stairs", 120, [](const PlayerState&, int) { return go(0); }},
      walk_to("to corner", -3, -18),
      {"into corner", 120, [](const PlayerState& s, int) { return go(yaw_to(s, -9, -26)); }},
      walk_to("to pillars", 12, -6),
      {"slalom", 300,
       [](const PlayerState&, int i) {
         // Weaves up to 0.6 rad to either side of -z, one full swing taking about 126 steps, while
         // the left key changes every 25 steps and jumps come at steps 45, 135 and 225.
         MoveInput in = go(pi + 0.6f * std::sin(i * 0.05f));
         in.keys.left = i % 50 < 25;
         in.jump = i % 90 == 45;
         return in;
       }},
      {"turned cube", 200, [](const PlayerState& s, int) { return go(yaw_to(s, 10, -24)); }},
      walk_to("to tower ramp", 38, 62),
      {"up the tower and off", 600, [](const PlayerState&, int) { return go(pi); },
       [](const PlayerState& s) { return s.swimming; }},
      {"sink", 120, [](const PlayerState&, int) { return MoveInput{}; }},
      {"dive", 120,
       [](const PlayerState&, int) {
         MoveInput in = go(2.5f);
         // A positive pitch tilts forward swimming downward, so this goes down without the dive
         // key.
         in.pitch = 0.6f;
         return in;
       }},
      {"rise", 40,
       [](const PlayerState&, int) {
         MoveInput in = go(2.0f);
         in.rise = true;
         return in;
       }},
      {"swim around", 600,
       [](const PlayerState&, int i) {
         // Turns through almost a full circle (5.99 rad) in 600 steps; the dive and strafe
         // patterns have different periods, so their combinations vary.
         MoveInput in = go(0.01f * i);
         in.dive = i % 120 < 30;
         in.keys.right = i % 200 < 50;
         return in;
       }},
      {"to the east wall", 900,
       [east](const PlayerState&, int) {
         MoveInput in = go(east);
         // Rise brings the swimmer up to the float line and also asks for the climb at the wall,
         // which ends this leg.
         in.rise = true;
         return in;
       },
       [](const PlayerState& s) { return s.climb.has_value(); }},
      {"climb", 60, [east](const PlayerState&, int) { return go(east); }},
      {"off the wall", 60, [east](const PlayerState&, int) { return go(east); }},
      rush("rush on open ground", 120, {70, 0, 20}, 20, 2),
      {"backpedal", 240,
       [](const PlayerState&, int i) {
         MoveInput in;
         in.keys.back = true;
         in.keys.left = i % 60 < 30;
         in.yaw = 0.01f * i;
         return in;
       }},
      walk_to("to wall ramp", 38, -2),
      {"up the wall ramp", 240,
       [](const PlayerState&, int i) {
         MoveInput in = go(0);
         in.jump = i == 200;
         return in;
       }},
      {"over the shelf", 600,
       [](const PlayerState&, int i) { return go(0.2f * std::sin(i * 0.02f)); }},
      {"hop at the tower", 150,
       [](const PlayerState&, int i) {
         MoveInput in;
         // The second of rising comes first because a jump hops out of the water only when the
         // feet are near the float line.
         in.rise = i < 60;
         in.jump = i == 60;
         return in;
       }},
      {"to the west wall", 900,
       [west](const PlayerState&, int i) {
         MoveInput in = go(west);
         in.rise = i > 120;
         return in;
       },
       [](const PlayerState& s) { return s.climb.has_value(); }},
      {"climb west", 60, [west](const PlayerState&, int) { return go(west); }},
      {"drop outside", 90, [west](const PlayerState&, int) { return go(west); }},
      walk_to("around", -3, 20),
      walk_to("around", -3, -5),
      walk_to("around", -16, -5),
      walk_to("around", -16, -30),
      walk_to("to posts", 2, -35),
      {"past the posts", 900,
       [](const PlayerState&, int i) { return go(pi + 0.5f * std::sin(i * 0.1f)); }},
      {"run back", 900,
       [](const PlayerState&, int i) {
         MoveInput in = go(0.0f);
         in.keys.right = i % 100 < 40;
         in.jump = i % 75 == 0;
         return in;
       }},
      walk_to("to steps", -13, -10),
      {"over the steps", 300,
       [east](const PlayerState&, int i) {
         MoveInput in = go(east);
         in.jump = i % 30 == 0;
         return in;
       },
       [](const PlayerState& s) { return s.position.x > 2.5f; }},
      rush("rush into a pillar", 120, {14, 0, -8}, 20, 0.5f),
      walk_to("to stairs again", -8, 8),
      {"up the stairs", 120, [](const PlayerState&, int) { return go(0); },
       [](const PlayerState& s) { return s.position.z > 13.0f; }},
      rush("rush off the stairs", 90, {-8, 0, 25}, 20, 1),
      {"idle", 600, [](const PlayerState&, int) { return MoveInput{}; }},
  };
}

// FNV-1a over every field's bits.
struct Hash {
  uint64_t value = 14695981039346656037ull;

  // Xor before multiply is what makes this the 1a variant. The product wraps modulo 2^64, which is
  // well defined for unsigned integers.
  void byte(uint8_t b) {
    value ^= b;
    value *= 1099511628211ull;
  }
  // Shifts take the lowest byte first whatever the machine's byte order.
  void word(uint32_t w) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(w >> (8 * i)));
  }
  // Hashes the bit pattern, not the value, so 0.0 and -0.0 count as different.
  void f(float x) { word(std::bit_cast<uint32_t>(x)); }
  void v(glm::vec3 x) {
    f(x.x);
    f(x.y);
    f(x.z);
  }
  // The order of fields is part of the pinned value. A field added to the state goes unchecked
  // until it is hashed here as well.
  void add(const PlayerState& s) {
    v(s.position);
    v(s.velocity);
    f(s.yaw);
    byte(s.grounded);
    f(s.air_time);
    f(s.jump_timer);
    byte(s.swimming);
    f(s.depth);
    f(s.splash);
    // The presence byte is hashed even without a climb, so starting or ending one always feeds the
    // hash.
    byte(s.climb.has_value());
    if (s.climb) {
      v(s.climb->from);
      v(s.climb->to);
      f(s.climb->elapsed);
      f(s.climb->duration);
    }
  }
};

struct Tour {
  uint64_t hash = 0;
  int steps = 0;
  // What the tour went through, so that a broken route shows as such.
  float highest_feet = 0;
  int swimming_steps = 0, climbs = 0, splashes = 0, hops = 0;
  bool arrived_on_open_ground = false;
};

// Uses default settings throughout, so changing a default that affects the route changes the hash
// too.
Tour run_tour() {
  const map::World& world = level_test::level();
  const movement::MovementSettings movement;
  const movement::WaterSettings water;
  Hash hash;
  Tour t;
  // Starts 0.05 m above the standing height of 1.125; the first leg lets it land.
  PlayerState s = PlayerState::fresh({0, 1.175f, 0});
  for (const Leg& leg : tour()) {
    for (int i = 0; i < leg.steps; ++i) {
      // Kept to recognise the steps in which a climb or a hop begins.
      const PlayerState before = s;
      s = player::step(s, leg.input(s, i), movement, water, world, dt);
      // Hashing after every step also catches a difference that later steps would cancel out.
      hash.add(s);
      ++t.steps;
      t.highest_feet = std::max(t.highest_feet, s.position.y - player::feet_below_center);
      t.swimming_steps += s.swimming;
      t.climbs += s.climb && !before.climb;
      t.splashes += s.splash > 0;
      // Leaving the water upward is a hop; a finished climb also ends swimming, but with no
      // vertical speed.
      t.hops += before.swimming && !s.swimming && s.velocity.y > 0;
      // Comes after the counting, so the step that ends a leg is included.
      if (leg.done && leg.done(s)) break;
    }
    // Compares the text rather than the pointers. Renaming that leg would leave the flag false.
    if (std::string_view(leg.name) == "rush on open ground") {
      // The rush stops 2 m short of (70, 20); the extra millimetre allows for rounding.
      t.arrived_on_open_ground = std::hypot(s.position.x - 70, s.position.z - 20) < 2.001f;
    }
  }
  t.hash = hash.value;
  return t;
}

TEST(PlayerPath, AScriptedTourIsBitIdenticalAndPinned) {
  // Two runs in one process would differ if a step depended on anything left over from earlier
  // ones.
  const Tour first = run_tour();
  const Tour second = run_tour();
  EXPECT_EQ(first.hash, second.hash);

  // The route did what it was written for.
  EXPECT_GT(first.steps, 60 * 150);
  EXPECT_GT(first.highest_feet, 10.3f);  // on the tower
  EXPECT_GT(first.swimming_steps, 600);
  // One at the east wall and one at the west wall.
  EXPECT_EQ(first.climbs, 2);
  EXPECT_GE(first.splashes, 2);
  EXPECT_GE(first.hops, 1);
  EXPECT_TRUE(first.arrived_on_open_ground);

  // Pinned: a change here means the movement's results changed. The step
  // uses no trigonometry of the C library, so this holds wherever the game
  // library is built the same way (no fused multiply-adds, the same Bullet).
  EXPECT_EQ(first.hash, 0xb69d11da9a117a2cull) << std::hex << first.hash;
}

}  // namespace
