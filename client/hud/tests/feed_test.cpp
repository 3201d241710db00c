/*
 * Runs hud_feed::feed on small hand-made game states and checks the HUD state that comes out. The
 * fixture owns the ability bar, chat, combat log, ping board and lists, and its input() ties them
 * to an Input with a fixed camera. A test changes those members or the Input, calls feed, and
 * reads the Output. Time enters as plain seconds in now, so ages and remaining times can be worked
 * out by hand from the stamps a test sets.
 */
#include "client/hud/feed.hpp"

#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>

#include "game/map.hpp"

namespace {

using hud_feed::Input;
using hud_feed::Player;

// The members must outlive every Input made from them, because input() hands over the addresses of
// bar, chat, log and board. That also lets a test change, say, chat.open after input() and see the
// effect with the same Input.
struct HudFeed : ::testing::Test {
  abilities::Bar bar;
  chat::Chat chat;
  combat_log::Log log;
  pings::Board board;
  std::vector<Player> others;
  std::vector<hud_feed::Mark> marks;
  std::vector<hud_feed::Floating> floating;

  // Fill others, marks and floating before calling this, since they are handed over as they stand
  // at the call. Target, own id, feet and world keep their defaults until a test sets them.
  Input input(float now) {
    Input in;
    in.now = now;
    in.bar = &bar;
    in.chat = &chat;
    in.log = &log;
    in.board = &board;
    in.others = others;
    in.marks = marks;
    in.floaters = floating;
    // A camera at (0, 2, 10) looking down -z at the origin.
    in.eye = {0, 2, 10};
    // The aspect ratio is that of a 1440 by 900 screen, the size behind the pixel positions in the
    // ping test.
    in.view_proj = glm::perspective(1.0f, 1440.0f / 900.0f, 0.1f, 500.0f) *
                   glm::lookAt(in.eye, glm::vec3{0, 2, 0}, glm::vec3{0, 1, 0});
    return in;
  }
};

// The feet at z = -5 put the player in front of the camera and 5 m from the origin.
Player player(std::uint64_t id, const char* name, std::optional<std::uint64_t> target = std::nullopt) {
  Player p;
  p.id = id;
  p.name = name;
  p.feet = {0, 0, -5};
  p.hp = 60;
  p.team = net::Team::Orange;
  p.target = target;
  return p;
}

TEST_F(HudFeed, OfflineTheOwnFrameIsWholeAndAlone) {
  hud_feed::Output out = hud_feed::feed(input(5.0f));
  EXPECT_EQ(out.state.me.name, "You");
  EXPECT_EQ(out.state.me.hp, out.state.me.max_hp);
  EXPECT_GT(out.state.me.max_hp, 0u);
  EXPECT_FALSE(out.state.me.effect);
  EXPECT_FALSE(out.state.target);
  EXPECT_FALSE(out.state.tot);
  EXPECT_FALSE(out.tot_shown);
  EXPECT_EQ(out.state.slots.size(), bar.slot_count());
  EXPECT_EQ(out.state.slots[0].key, "1");
  EXPECT_EQ(out.state.blips.size(), 1u);
  EXPECT_TRUE(out.state.blips[0].me);
  EXPECT_EQ(out.state.map_range, 200.0f);
}

// The same Input is fed twice and differs only in welcomed. Player 7 targets id 3, which is also
// the own id, yet there is no target of target until welcomed is set. The own feet keep their
// default, which makes the range 5.
TEST_F(HudFeed, TargetOfTargetIsMeOnlyWhileWelcomed) {
  others.push_back(player(7, "Ash Vale", 3));
  Input in = input(1.0f);
  in.target = 7;
  in.me = 3;
  in.own_name = "Sigrunn";
  hud_feed::Output offline = hud_feed::feed(in);
  ASSERT_TRUE(offline.state.target);
  EXPECT_EQ(offline.state.target->name, "Ash Vale");
  EXPECT_EQ(offline.state.me.target, "Ash Vale");
  EXPECT_FALSE(offline.state.tot);
  in.welcomed = true;
  hud_feed::Output online = hud_feed::feed(in);
  ASSERT_TRUE(online.state.tot);
  EXPECT_TRUE(online.state.tot->me);
  EXPECT_EQ(online.state.tot->name, "Sigrunn");
  EXPECT_EQ(online.tot_shown, 3u);
  // The range is measured from the feet and compared with the shortest range.
  ASSERT_TRUE(online.state.target->range);
  EXPECT_FLOAT_EQ(online.state.target->range->first, 5.0f);
}

// The chat message is stamped 0 and read at 20 s, so it has faded when the line is closed but is
// drawn at full alpha while it is open. The "[All]" tag belongs to the received message and
// "[Team]" to the text being typed.
TEST_F(HudFeed, AnOpenChatLineWinsOverTheCombatTab) {
  chat.push({"Ash", "hello", 0.0f, false, net::Channel::All});
  for (int i = 0; i < 5; ++i) log.lines.push_back({"line " + std::to_string(i), {}, 0.0f});
  log.scroll = 3;
  Input in = input(20.0f);
  in.combat_tab = true;
  hud::ChatView combat = hud_feed::feed(in).state.chat;
  EXPECT_TRUE(combat.combat);
  ASSERT_EQ(combat.lines.size(), 2u);
  EXPECT_EQ(combat.lines[1].text, "line 1");
  chat.open = true;
  chat.input = "on my way";
  hud::ChatView open = hud_feed::feed(in).state.chat;
  EXPECT_FALSE(open.combat);
  ASSERT_EQ(open.lines.size(), 1u);
  EXPECT_EQ(open.lines[0].tag, "[All]");
  EXPECT_EQ(open.lines[0].sender_rgb, 0xFF8A3Du);
  EXPECT_EQ(open.lines[0].alpha, 1.0f);
  EXPECT_EQ(open.input, (std::pair<std::string, std::string>{"[Team]", "on my way"}));
  chat.open = false;
  in.combat_tab = false;
  EXPECT_FLOAT_EQ(hud_feed::feed(in).state.chat.lines[0].alpha, 0.0f);  // 20 s old: faded
}

TEST_F(HudFeed, APingBehindTheCameraSitsOnTheBorder) {
  board.add(1, net::PingKind::Warning, {0, 0, 30}, 0.0f);  // behind the eye at z = 10
  board.add(2, net::PingKind::Info, {0, 0, -10}, 0.0f);    // straight ahead
  hud_feed::Output out = hud_feed::feed(input(1.0f));
  ASSERT_EQ(out.state.pings.size(), 2u);
  const hud::PingView& behind = out.state.pings[0];
  EXPECT_TRUE(behind.edge);
  EXPECT_TRUE(behind.warning);
  const float s = 1.0f;
  // At scale 1 the border runs from x = 40 to 1210 and from y = 120 to 739. Touching one of its
  // four sides is enough, so the test does not fix which side is chosen.
  const bool on_border = std::abs(behind.pos.x - 40 * s) < 0.01f || std::abs(behind.pos.x - (1440 - 230 * s)) < 0.01f ||
                         std::abs(behind.pos.y - 120 * s) < 0.01f || std::abs(behind.pos.y - (900 - 161 * s)) < 0.01f;
  EXPECT_TRUE(on_border) << behind.pos.x << ", " << behind.pos.y;
  const hud::PingView& ahead = out.state.pings[1];
  EXPECT_FALSE(ahead.edge);
  // The ping lies on the camera's vertical centre plane, x = 0, so it lands at half of 1440.
  EXPECT_NEAR(ahead.pos.x, 720.0f, 0.5f);
  // Placed at 0 s and read at 1 s, the ping has an age of 1 and 9 s left, a life of 10 s in all.
  EXPECT_FLOAT_EQ(ahead.left, 9.0f);
  EXPECT_FLOAT_EQ(ahead.age, 1.0f);
}

// Id 9 has no entry in others, so its floater has no position and is dropped. The one without an
// id belongs to the own player and needs no entry. The order of the remaining two is kept.
TEST_F(HudFeed, AFloaterOfAPlayerWhoLeftIsNotDrawn) {
  others.push_back(player(7, "Ash Vale"));
  floating.push_back({7, 0.0f, "25", 0xFFFFFF});
  floating.push_back({9, 0.0f, "12", 0xFFFFFF});
  floating.push_back({std::nullopt, 0.0f, "+8", 0x7BE08A});
  Input in = input(0.45f);
  in.feet = {0, 0, -5};
  hud_feed::Output out = hud_feed::feed(in);
  ASSERT_EQ(out.state.floaters.size(), 2u);
  EXPECT_EQ(out.state.floaters[0].text, "25");
  EXPECT_EQ(out.state.floaters[1].text, "+8");
  EXPECT_FLOAT_EQ(out.state.floaters[0].alpha, 0.75f);  // half of its 0.9 s life
}

TEST_F(HudFeed, TooltipsWaitForTheHoverButTheButtonLightsAtOnce) {
  Input in = input(10.5f);
  // Hovered for 0.39 s, which is too short for the tooltip; the 0.5 s used further down is long
  // enough.
  in.hover_slot = std::pair{std::size_t{1}, 10.11f};
  hud_feed::Output early = hud_feed::feed(in);
  EXPECT_FALSE(early.state.tooltip);
  EXPECT_TRUE(early.state.slots[1].hovered);
  in.hover_slot = std::pair{std::size_t{1}, 10.0f};
  hud_feed::Output late = hud_feed::feed(in);
  ASSERT_TRUE(late.state.tooltip);
  EXPECT_EQ(late.state.tooltip->slot, 1u);
  // The title ends with the key to press, which is one more than the slot's index.
  EXPECT_EQ(late.state.tooltip->title.substr(late.state.tooltip->title.size() - 3), "(2)");
  in.hover_slot = std::pair{hud::attack_slot, 10.5f};
  hud_feed::Output button = hud_feed::feed(in);
  EXPECT_TRUE(button.state.attack.hovered);
  EXPECT_FALSE(button.state.tooltip);
  // An index past the end of the bar must give no tooltip, however long the hover, instead of
  // reading a slot that does not exist.
  in.hover_slot = std::pair{std::size_t{40}, 0.0f};
  EXPECT_FALSE(hud_feed::feed(in).state.tooltip);
}

TEST_F(HudFeed, SlotAgesStopAtTheirAnimations) {
  Input in = input(10.0f);
  in.pressed[0] = 9.7f;   // 0.3 s: under the ring's 0.38 s
  in.pressed[1] = 9.5f;   // 0.5 s: over
  in.refused[0] = 9.7f;   // 0.3 s: under 0.35 s
  in.queued[2] = 1.0f;    // no limit
  hud_feed::Output out = hud_feed::feed(in);
  // The subtraction 10 - 9.7 is not exact in float, hence the tolerance.
  EXPECT_NEAR(*out.state.slots[0].pressed, 0.3f, 1e-5f);
  EXPECT_FALSE(out.state.slots[1].pressed);
  EXPECT_TRUE(out.state.slots[0].refused);
  EXPECT_FLOAT_EQ(*out.state.slots[2].queued, 9.0f);
  EXPECT_EQ(*out.state.slots[3].gcd, 0.0f);
  // With 0.5 s to go the veil covers half the slot. Slot 3 above shows that an idle bar gives 0,
  // not an empty value.
  bar.unit.gcd_until = 10.5f;
  EXPECT_FLOAT_EQ(*hud_feed::feed(in).state.slots[0].gcd, 0.5f);
  bar.catalog.rules.gcd = 0.0f;  // a catalog may allow it; the veil stays within 0 to 1
  EXPECT_EQ(*hud_feed::feed(in).state.slots[0].gcd, 0.0f);
}

// A stun that ends at 12 s has 2 s left at 10 s. An interruption stamped 9.75 has lost 0.125 of
// its alpha after 0.25 s, and after 0.5 s the bar is gone.
TEST_F(HudFeed, TheOwnBarShowsAStunAndAnInterruption) {
  bar.unit.auras.push_back({5, 12.0f, combat::AuraKind::Stun});
  hud_feed::Output stunned = hud_feed::feed(input(10.0f));
  ASSERT_TRUE(stunned.state.cast);
  EXPECT_EQ(stunned.state.cast->label, "Stunned");
  EXPECT_FLOAT_EQ(*stunned.state.cast->left, 2.0f);
  EXPECT_LE(stunned.state.cast->progress, 1.0f);
  bar.unit.auras.clear();
  bar.interrupted = std::pair{std::size_t{0}, 9.75f};
  hud_feed::Output cut = hud_feed::feed(input(10.0f));
  ASSERT_TRUE(cut.state.cast);
  EXPECT_EQ(cut.state.cast->label, "Interrupted");
  EXPECT_FLOAT_EQ(cut.state.cast->alpha, 1.0f - 0.125f);
  EXPECT_FALSE(hud_feed::feed(input(10.25f)).state.cast);
}

// The limit of 30 m is inclusive and is measured between feet, while sight is tested from the eye
// to the head. The eye is at x = 0, z = 10, so its line to the player at x = 5 crosses z = -14
// near x = 4.35, inside the wall. The mirrored case at x = -5 has the same distance and a free
// view, which shows that the wall alone removes the plate.
TEST_F(HudFeed, PlatesForVisibleHeadsWithinThirtyMetres) {
  // A wall across z = -14 from x = 3 to 7, between the eye and the player
  // standing behind it at x = 5.
  const std::vector<map::Block> wall = {{{1, 0, 0, 0}, {5, 2, -14}, {2, 2, 0.2f}, {0.5f, 0.5f, 0.5f}}};
  const map::World world{map::build_physics(wall), {}};
  struct Case {
    const char* what;
    glm::vec3 feet;
    bool plate;
  };
  // The own feet at (0, 0, 10): each distance is exact.
  const Case cases[] = {
      {"28 m", {0, 0, -18}, true},
      {"30 m", {0, 0, -20}, true},
      {"30.5 m", {0, 0, -20.5f}, false},
      {"28 m, head behind the wall", {5, 0, -17.6f}, false},
      {"28 m, beside the wall", {-5, 0, -17.6f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list is rebuilt before input() is called, so the new feet reach the Input.
    others = {player(7, "Ash Vale")};
    others[0].feet = c.feet;
    Input in = input(1.0f);
    in.feet = {0, 0, 10};
    in.world = &world;
    const hud_feed::Output out = hud_feed::feed(in);
    ASSERT_EQ(out.state.plates.size(), c.plate ? 1u : 0u);
    if (c.plate) {
      EXPECT_EQ(out.state.plates[0].id, 7u);
      EXPECT_NEAR(out.state.plates[0].distance, glm::distance(in.feet, c.feet), 1e-4f);
    }
  }
}

// Here down holds the time of the respawn. The time left is rounded up, so 3.5 s reads 4 and
// exactly 3 s reads 3. At 10 s and later nothing is left, and the number is held at 1.
TEST_F(HudFeed, TheRespawnBannerCountsDownToOneNeverZero) {
  bar.unit.down = 10.0f;
  const std::pair<float, const char*> cases[] = {
      {6.5f, "You died, respawning in 4"}, {7.0f, "You died, respawning in 3"},
      {9.2f, "You died, respawning in 1"}, {10.0f, "You died, respawning in 1"},
      {10.5f, "You died, respawning in 1"},
  };
  for (const auto& [now, banner] : cases) {
    SCOPED_TRACE(now);
    EXPECT_EQ(hud_feed::feed(input(now)).state.banner, banner);
  }
  bar.unit.down.reset();
  EXPECT_FALSE(hud_feed::feed(input(1.0f)).state.banner);
}

// Fractions are cut off, not rounded. Negative values and NaN become 0 and large ones the highest
// 32-bit number; this has to happen before the conversion, because C++ leaves converting an
// out-of-range float to an integer undefined.
TEST_F(HudFeed, HealthBecomesWholeNumbers) {
  EXPECT_EQ(hud_feed::health(99.9f), 99u);
  EXPECT_EQ(hud_feed::health(-3.0f), 0u);
  EXPECT_EQ(hud_feed::health(std::nanf("")), 0u);
  EXPECT_EQ(hud_feed::health(1e20f), 4294967295u);
}

}  // namespace
