// The debug window's lines and frame graph from fixed read-outs.

#include <gtest/gtest.h>

#include <algorithm>

#include "client/debug_view.hpp"

namespace {

using client::DebugLine;
using client::DebugView;

std::vector<std::string> texts(const std::vector<DebugLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.kind == DebugLine::Kind::Text) out.push_back(l.text);
  }
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(DebugView, OfflineEveryLineInOrder) {
  const std::vector<float> frames{10.0f, 20.0f};
  const std::vector<float> late{0.5f, 1.25f};
  DebugView v;
  v.frame_times = frames;
  v.late_times = late;
  v.position = {1.0f, 2.125f, -3.0f};
  v.velocity = {3.0f, -1.0f, 4.0f};
  v.grounded = true;
  v.facing = -1.5707964f;
  v.gpu_timer = true;
  v.look_status = "look loaded";
  v.cap = 60;
  v.focused = true;
  v.present_mode = "Fifo";
  v.vsync = true;
  v.offline = true;
  v.movement_status = "m";
  v.water_status = "w";
  v.graphics_status = "g";
  const auto lines = client::debug_lines(v);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{
                              "67 fps   avg 15.00 ms   worst 20.00 ms",
                              "Red bars: frames over 1.5× average (stutter)",
                              "worst, last 240 frames: limiter woke 1.25 ms late · frame work 0.00 ms",
                              "pos 1.00 1.00 -3.00",
                              "speed 5.00 m/s   vertical -1.00 m/s",
                              "grounded true   yaw 270°",
                              "water: dry",
                              "water pass: measuring… · look: look loaded",
                              "cap 60 fps (focused) · present Fifo · vsync on",
                              "offline (test switch)",
                              "movement 60 Hz · m · w · g",
                              "WASD move · Space jump · left drag camera · right drag turn · both buttons run",
                              "In water: Space swim up / climb out · X dive · right drag + W swims where you look",
                          }));
  EXPECT_EQ(lines[1].kind, DebugLine::Kind::Graph);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const DebugLine& l) { return l.kind == DebugLine::Kind::Separator; }), 5);
}

TEST(DebugView, LinkAndStateVariants) {
  DebugView v;
  EXPECT_EQ(texts(client::debug_lines(v))[0], "1000000 fps   avg 0.00 ms   worst 0.00 ms") << "empty queues";
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "not connected"));
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water pass: GPU timing not supported here · look: "));
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "uncapped (background) · present  · vsync off"));
  v.joining = true;
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "joining…"));
  v.swimming = true;
  v.depth = 0.5f;
  v.water_pass_ms = 0.1234f;
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water: swimming, feet 0.50 m under the surface"));
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water pass: 0.123 ms on the GPU · look: "));
  v.swimming = false;
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water: in water, wading 0.50 m deep"));

  client::LinkView l;
  l.name = "Ann";
  l.playing = 3;
  l.round_trip = 0.0421;
  l.loss = 0.0125;
  l.corrections = 2;
  l.charge_note = std::pair{4.4f, "arrived"};
  l.slots = 2;
  l.abilities = {"Strike", "Charge"};
  l.combat_status = "combat.toml from the server";
  l.audio_status = "audio: null";
  v.link = l;
  const auto t = texts(client::debug_lines(v));
  EXPECT_TRUE(has(t, "online as Ann · 3 playing · ping 42 ms · loss 1.2% · corrections 2"));
  EXPECT_TRUE(has(t, "last charge (4 s ago): arrived"));
  EXPECT_TRUE(has(t, "1-2 or click: Strike, Charge · abilities from combat.toml from the server"));
  EXPECT_TRUE(has(t, "M mutes (on) · audio: null · hud.toml, audio.toml, combat.toml reload live"));
  EXPECT_FALSE(has(t, "joining…"));
}

TEST(DebugView, GraphBarsScaleAndTurnRed) {
  std::vector<float> frames(9, 8.0f);
  frames.push_back(20.0f);
  frames.push_back(40.0f);
  const auto stats = client::frame_stats(frames);
  const auto bars = client::graph_bars(frames, stats.avg, 240.0f, 50.0f);
  ASSERT_EQ(bars.size(), 11u);
  EXPECT_FALSE(bars[0].red);
  EXPECT_EQ(bars[3].x, 3.0f);
  EXPECT_TRUE(bars[9].red);
  EXPECT_NEAR(bars[9].bottom - bars[9].top, 0.6f * 50.0f, 1e-4f);
  EXPECT_EQ(bars[10].top, 0.0f) << "40 ms fills the height";
}

}  // namespace
