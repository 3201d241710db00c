// The debug window's lines and frame graph from fixed read-outs, and the
// rounding of every number the player reads as text.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "client/debug_view.hpp"
#include "client/fight.hpp"
#include "client/fight/pings.hpp"
#include "client/hud/combat_log.hpp"
#include "game/player.hpp"

namespace {

using client::DebugLine;
using client::DebugView;

// Graph and separator entries are dropped, so an index into the result counts text lines alone.
// The frame graph is entry 1 of the full list, while index 1 here is the "Red bars" line.
std::vector<std::string> texts(const std::vector<DebugLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.kind == DebugLine::Kind::Text) out.push_back(l.text);
  }
  return out;
}

// Compares whole lines, so a missing unit or a changed separator fails. Used where the text
// matters and its place in the list doesn't.
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(DebugView, OfflineEveryLineInOrder) {
  // Two frames averaging 15 ms give 1000 / 15 = 66.7, shown as 67 fps; the worst is the 20 ms one.
  const std::vector<float> frames{10.0f, 20.0f};
  // The limiter line shows the largest of these, 1.25 ms. No frame work times are set, so that
  // part reads 0.00.
  const std::vector<float> late{0.5f, 1.25f};
  DebugView v;
  v.frame_times = frames;
  v.late_times = late;
  // The height shown is lower than the one stored: 2.125 comes out as 1.00, a drop of 1.125 from
  // the body's centre to the feet.
  v.position = {1.0f, 2.125f, -3.0f};
  // Speed is horizontal: 3 and 4 give 5.00. With the vertical -1 mixed in it would be about 5.10.
  v.velocity = {3.0f, -1.0f, 4.0f};
  v.grounded = true;
  // A quarter turn to the negative side is -90°, which the window wraps to 270°.
  v.facing = -1.5707964f;
  // A timer without a reading yet gives "measuring…"; without a timer the same line says that GPU
  // timing is not supported.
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
  // Comparing the whole list pins the order as well as the wording, which the helper in the last
  // test relies on when it picks lines by index.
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
  // The graph and the separators carry no text to compare, so their place and number are checked
  // on the unfiltered list.
  EXPECT_EQ(lines[1].kind, DebugLine::Kind::Graph);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const DebugLine& l) { return l.kind == DebugLine::Kind::Separator; }), 5);
}

// One view is changed step by step and keeps what was set before, so the order of the blocks
// matters: joining is still true when the link is added.
TEST(DebugView, LinkAndStateVariants) {
  DebugView v;
  // With no frames the rate stays finite: 1000000 is 1000 ms over 0.001 ms, although the average
  // itself is shown as 0.00.
  EXPECT_EQ(texts(client::debug_lines(v))[0], "1000000 fps   avg 0.00 ms   worst 0.00 ms") << "empty queues";
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "not connected"));
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water pass: GPU timing not supported here · look: "));
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "uncapped (background) · present  · vsync off"));
  v.joining = true;
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "joining…"));
  v.swimming = true;
  // The same depth serves both wordings, and the swimming flag picks between them. With no depth
  // set the line reads "water: dry", as in the test above.
  v.depth = 0.5f;
  // The GPU timer flag is still false here, so a reading is shown whenever there is one, whatever
  // the flag says.
  v.water_pass_ms = 0.1234f;
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water: swimming, feet 0.50 m under the surface"));
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water pass: 0.123 ms on the GPU · look: "));
  v.swimming = false;
  EXPECT_TRUE(has(texts(client::debug_lines(v)), "water: in water, wading 0.50 m deep"));

  client::LinkView l;
  l.name = "Ann";
  l.playing = 3;
  // The round trip is in seconds and the loss is a share of one: 0.0421 becomes 42 ms, and 0.0125
  // becomes 1.25%, shown as 1.3%.
  l.round_trip = 0.0421;
  l.loss = 0.0125;
  l.corrections = 2;
  // The pair is the note's age in seconds and its text; 4.4 is shown as 4 s.
  l.charge_note = std::pair{4.4f, "arrived"};
  // Sets the key range in the help line, "1-2".
  l.slots = 2;
  l.abilities = {"Strike", "Charge"};
  l.combat_status = "combat.toml from the server";
  l.audio_status = "audio: null";
  v.link = l;
  const auto t = texts(client::debug_lines(v));
  EXPECT_TRUE(has(t, "online as Ann · 3 playing · ping 42 ms · loss 1.3% · corrections 2"));
  EXPECT_TRUE(has(t, "last charge (4 s ago): arrived"));
  EXPECT_TRUE(has(t, "1-2 or click: Strike, Charge · abilities from combat.toml from the server"));
  EXPECT_TRUE(has(t, "M mutes (on) · audio: null · hud.toml, audio.toml, combat.toml reload live"));
  // The link takes the place of the joining line, even with the joining flag left on.
  EXPECT_FALSE(has(t, "joining…"));
}

TEST(DebugView, GraphBarsScaleAndTurnRed) {
  // The average is (9 × 8 + 20 + 40) / 11 = 12 ms, so bars turn red above 1.5 × 12 = 18 ms: the
  // last two do, the 8 ms ones don't.
  std::vector<float> frames(9, 8.0f);
  frames.push_back(20.0f);
  frames.push_back(40.0f);
  const auto stats = client::frame_stats(frames);
  const auto bars = client::graph_bars(frames, stats.avg, 240.0f, 50.0f);
  // An assert, because the checks below index into the bars.
  ASSERT_EQ(bars.size(), 11u);
  EXPECT_FALSE(bars[0].red);
  // Bars stand 1 apart from the left edge in a graph 240 wide, even when there are just 11 frames
  // to draw.
  EXPECT_EQ(bars[3].x, 3.0f);
  EXPECT_TRUE(bars[9].red);
  // 20 ms takes 0.6 of the height, so the full height stands for about 33.3 ms. The 40 ms bar
  // would overshoot and is cut off at the top.
  EXPECT_NEAR(bars[9].bottom - bars[9].top, 0.6f * 50.0f, 1e-4f);
  EXPECT_EQ(bars[10].top, 0.0f) << "40 ms fills the height";
}

// Exact halves in every text that shows a rounded number: each rounds away
// from zero, where the formatter's own rounding would give the even neighbour
// (12.5 -> "12", 2.25 -> "2.2").
TEST(PlayerNumbers, HalvesRoundAwayFromZeroInEveryText) {
  // Used both as an index into the catalog's abilities and as a slot of the bar, so both must
  // agree in the builtin catalog.
  constexpr std::size_t charge = 1, grit = 3;
  // Starts from a fresh builtin catalog each time and changes it before the bar is built from it,
  // so no case leaks into the next.
  const auto tooltip = [](std::size_t slot, const std::function<void(combat::Catalog&)>& change) {
    combat::Catalog catalog = combat::Catalog::builtin();
    change(catalog);
    return abilities::Bar(catalog, 0).stats(slot);
  };
  const auto range = [&](float m) {
    return tooltip(charge, [&](combat::Catalog& c) { c.abilities[charge].range = m; });
  };
  const auto channel = [&](float s) {
    return tooltip(grit, [&](combat::Catalog& c) {
      // std::get throws if this ability's cast is not a channel, so a change of its kind in the
      // builtin catalog shows up at once.
      std::get<combat::CastTime::Channel>(c.abilities[grit].cast.kind).seconds = s;
    });
  };
  const auto cooldown = [&](float s) {
    return tooltip(charge, [&](combat::Catalog& c) {
      // Shorter than the smallest cooldown tried, 0.5 s, so the ability's own cooldown stays the
      // longer of the two.
      c.rules.gcd = 0.25f;
      c.abilities[charge].cooldown = s;
    });
  };
  const auto warning = [](float m) { return pings::ping_text(net::PingKind::Warning, m); };
  const auto info = [](float m) { return pings::ping_text(net::PingKind::Info, m); };
  const auto aura = [](float s) {
    struct Names : combat_log::Names {
      std::string aura(combat::AuraKind) const override { return "Stunned"; }
      std::string name(uint64_t) const override { return "Kestrel"; }
      const combat::AbilityDef* ability(uint64_t, uint8_t) const override { return nullptr; }
    };
    combat_log::Log log;
    // Unit 7 is both the one who stuns and the reader of the log, hence "by you"; unit 1 is the
    // one stunned.
    log.add(combat::Event::AuraOn{1, combat::AuraKind::Stun, s, 7}, Names{}, 7, 0.0f);
    // An empty log gives an empty string, so the case fails in its comparison instead of calling
    // back() on an empty list.
    return log.lines.empty() ? std::string() : log.lines.back().text;
  };
  const auto charge_started = [](float m) {
    std::vector<client::Other> others(1);
    others[0].id = 1;
    // Straight ahead of a player who faces 0, hence "0° off" in the expected text.
    others[0].feet = {0.0f, 0.0f, m};
    others[0].team = net::Team::Orange;
    others[0].hp = 100;
    client::Scene scene;
    scene.others = others;
    // Puts the player's feet at height 0, level with the target's, so the distance is exactly m.
    scene.state.position = {0.0f, player::feet_below_center, 0.0f};
    client::Fight fight;
    fight.target = 1;
    fight.used(charge, scene);
    return fight.charge_note ? fight.charge_note->text : std::string();
  };
  // Builds a view, lets the caller change one read-out and returns one text line by its index. A
  // link is put in first because several callers dereference it; at() throws if the index is past
  // the end.
  const auto line = [](const std::function<void(DebugView&)>& set, std::size_t index) {
    DebugView v;
    v.link.emplace().name = "Ann";
    set(v);
    return texts(client::debug_lines(v)).at(index);
  };
  // Declared outside the lambda so that the values outlive the view, whether it copies them or
  // refers to them.
  std::vector<float> frames(1);
  const auto fps = [&](float ms) {
    frames = {ms};
    return line([&](DebugView& v) { v.frame_times = frames; }, 0);
  };
  const auto position = [&](float x) { return line([&](DebugView& v) { v.position.x = x; }, 3); };
  const auto yaw = [&](float facing) { return line([&](DebugView& v) { v.facing = facing; }, 5); };
  const auto depth = [&](float m) { return line([&](DebugView& v) { v.depth = m; }, 6); };
  const auto gpu = [&](float ms) { return line([&](DebugView& v) { v.water_pass_ms = ms; }, 7); };
  const auto link = [&](const std::function<void(client::LinkView&)>& set) {
    return line([&](DebugView& v) { set(*v.link); }, 9);
  };
  const auto ping = [&](double s) { return link([&](client::LinkView& l) { l.round_trip = s; }); };
  const auto loss = [&](double share) { return link([&](client::LinkView& l) { l.loss = share; }); };
  const auto charge_ago = [&](float s) {
    return line([&](DebugView& v) { v.link->charge_note = std::pair{s, "arrived"}; }, 10);
  };

  struct Case {
    std::function<std::string()> text;
    std::string expected;
  };
  // Binds helper and value by copy and runs nothing yet. The helpers refer to one another, so they
  // must outlive the table, as they do here.
  const auto on = [](auto f, auto value) { return [f, value] { return f(value); }; };
  // The halves sit above an even digit (0.5, 2.5, 12.5, or 2.25 at one decimal), so rounding to
  // even would come out one step lower. Odd ones such as 1.5 would round up either way and prove
  // nothing.
  const Case cases[] = {
      {on(range, 0.5f), "1 m · 3 s cooldown"},
      {on(range, 2.5f), "3 m · 3 s cooldown"},
      {on(range, 12.5f), "13 m · 3 s cooldown"},
      {on(channel, 0.5f), "1 s channel · 45 s cooldown"},
      {on(channel, 2.5f), "3 s channel · 45 s cooldown"},
      {on(channel, 12.5f), "13 s channel · 45 s cooldown"},
      {on(cooldown, 0.5f), "25 m · 1 s cooldown"},
      {on(cooldown, 2.5f), "25 m · 3 s cooldown"},
      {on(cooldown, 12.5f), "25 m · 13 s cooldown"},
      {on(warning, 0.5f), "⚠ Warning, 1 m away"},
      {on(warning, 2.5f), "⚠ Warning, 3 m away"},
      {on(warning, 12.5f), "⚠ Warning, 13 m away"},
      {on(info, 0.5f), "Info here, 1 m away"},
      {on(info, 2.5f), "Info here, 3 m away"},
      {on(info, 12.5f), "Info here, 13 m away"},
      {on(aura, 0.25f), "Kestrel is stunned by you (0.3 s)."},
      {on(aura, 2.25f), "Kestrel is stunned by you (2.3 s)."},
      {on(aura, 12.25f), "Kestrel is stunned by you (12.3 s)."},
      {on(charge_started, 0.25f), "started at 0.3 m, 0° off"},
      {on(charge_started, 12.25f), "started at 12.3 m, 0° off"},
      // The debug window: 2000, 400 and 80 ms frames are 0.5, 2.5 and 12.5 fps.
      {on(fps, 2000.0f), "1 fps   avg 2000.00 ms   worst 2000.00 ms"},
      {on(fps, 400.0f), "3 fps   avg 400.00 ms   worst 400.00 ms"},
      {on(fps, 80.0f), "13 fps   avg 80.00 ms   worst 80.00 ms"},
      {on(fps, 0.125f), "8000 fps   avg 0.13 ms   worst 0.13 ms"},
      {on(position, 2.625f), "pos 2.63 -1.13 0.00"},
      // Facings whose yaw in degrees is exactly 0.5, 2.5 and 12.5.
      {on(yaw, 0x1.1df46ap-7f), "grounded false   yaw 1°"},
      {on(yaw, 0x1.657184p-5f), "grounded false   yaw 3°"},
      {on(yaw, 0x1.becde6p-3f), "grounded false   yaw 13°"},
      {on(depth, 0.125f), "water: in water, wading 0.13 m deep"},
      {on(gpu, 0.0625f), "water pass: 0.063 ms on the GPU · look: "},
      {on(ping, 0.0005), "online as Ann · 0 playing · ping 1 ms · loss 0.0% · corrections 0"},
      {on(ping, 0.0025), "online as Ann · 0 playing · ping 3 ms · loss 0.0% · corrections 0"},
      {on(ping, 0.0125), "online as Ann · 0 playing · ping 13 ms · loss 0.0% · corrections 0"},
      {on(loss, 0.0025), "online as Ann · 0 playing · ping 0 ms · loss 0.3% · corrections 0"},
      {on(loss, 0.0225), "online as Ann · 0 playing · ping 0 ms · loss 2.3% · corrections 0"},
      {on(loss, 0.1225), "online as Ann · 0 playing · ping 0 ms · loss 12.3% · corrections 0"},
      {on(charge_ago, 0.5f), "last charge (1 s ago): arrived"},
      {on(charge_ago, 2.5f), "last charge (3 s ago): arrived"},
      {on(charge_ago, 12.5f), "last charge (13 s ago): arrived"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The text is made here, inside the trace scope, so a failure names its case and the remaining
    // cases still run.
    EXPECT_EQ(c.text(), c.expected);
  }
}

}  // namespace
