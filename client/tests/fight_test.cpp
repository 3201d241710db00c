/*
 * Drives the client's fight logic without a window or a connection: events, clicks, presses and
 * frame steps go in as calls, and the tests read the public fields they change. World holds a
 * session, two drawn players and the fight; scene() and frame() build each step's input from it,
 * so a test changes World before asking for them. Sounds, trace lines and outgoing messages pile
 * up in the fight until they are taken or cleared, which is why tests empty them between steps.
 * The last tests check the readers of the scripted driver items and need no World.
 */
#include "client/fight.hpp"

#include <chrono>
#include <numbers>

#include <gtest/gtest.h>

#include "client/drivers.hpp"
#include "client/online/tests/unconnected_session.hpp"
#include "game/player.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"

namespace {

using client::Fight;
using client::Note;
using client::Other;
using client::Sound;
using combat::Event;
using combat::Source;
using namespace std::chrono_literals;

// The own id is in the roster but not among the drawn players. Ids such as 99 and 42 below are in
// neither and stand for strangers.
constexpr uint64_t me = 7, kestrel = 1, ash = 3;
// Indices into the bar's slots and the catalog's abilities. Slot 2, the stun, is written as a
// plain number where it is used.
constexpr std::size_t strike = 0, charge = 1, grit = 3;

// A session that never connects: only its roster, id, team and health are
// read here, and its messages go to the fight's outbox instead.
struct Online {
  // Declared before the session because the session is opened on it: members are built in this
  // order and destroyed in reverse, so the network outlives the session.
  net::SimNetwork network;
  online::Session session = open(network);

  // Fills in by hand what the tests need to know: the own team is blue, Kestrel is an enemy and
  // ash a team mate.
  static online::Session open(net::SimNetwork& network) {
    online::Session s = online::testing::unconnected_session(network);
    s.id = me;
    s.team = net::Team::Blue;
    s.roster[me] = {"Me", net::Team::Blue, "warrior"};
    s.roster[kestrel] = {"Kestrel", net::Team::Orange, "warrior"};
    s.roster[ash] = {"ash", net::Team::Blue, "warrior"};
    return s;
  }
};

Other drawn(uint64_t id, glm::vec3 feet, net::Team team, uint8_t hp = 100) {
  Other o;
  o.id = id;
  o.feet = feet;
  o.team = team;
  o.hp = hp;
  return o;
}

// Kestrel stands 2 m straight ahead along z and ash 3 m to the side along x, both measured from
// feet at the origin. Many distances expected below come from these numbers.
struct World {
  Online online;
  std::vector<Other> others = {drawn(kestrel, {0, 0, 2}, net::Team::Orange),
                               drawn(ash, {3, 0, 0}, net::Team::Blue)};
  // Clicks at height 105 land on Kestrel's plate at x 110 and on ash's at x 210; the click at
  // (1000, 10) misses both.
  std::vector<targeting::PlateRect> plates = {{kestrel, 100, 100, 50, 10}, {ash, 200, 100, 50, 10}};
  Fight fight;

  // A null session means playing offline. The scene points into this World, so it must not outlive
  // it, and it is built anew so that changes to the players show in the next step.
  client::Scene scene(float now, bool with_session = true) {
    client::Scene s;
    s.now = now;
    s.session = with_session ? &online.session : nullptr;
    s.others = others;
    // Lifts the body's centre so that the feet are at height 0, level with the drawn players.
    s.state.position = {0.0f, player::feet_below_center, 0.0f};
    return s;
  }
  client::FrameInput frame() {
    client::FrameInput in;
    in.plates = plates;
    in.width = 1440.0f;
    in.height = 900.0f;
    in.in_game = true;
    // Clear of both plates and of the ability bar, so nothing is hovered unless a test moves the
    // cursor.
    in.cursor = {700.0f, 300.0f};
    return in;
  }
  // Takes the sounds and leaves the list empty, so each check sees just what was added since the
  // last call.
  std::vector<Sound> sounds() { return std::exchange(fight.sounds, {}); }
};

// ---------------------------------------------------------------------------
// Combat events
// ---------------------------------------------------------------------------

TEST(FightEvents, DamageNumbersAndSounds) {
  World w;
  // A known colour, to show that the number over the target takes the ability's colour. The amount
  // 12.5 is shown as 13.
  w.fight.bar.catalog.abilities[0].color = "#FF0000";
  w.fight.event(Event::Damage{me, kestrel, 12.5f, Source::ability(strike)}, w.scene(1.0f));
  ASSERT_EQ(w.fight.floaters.size(), 1u);
  EXPECT_EQ(w.fight.floaters[0], (client::FloatingText{kestrel, 1.0f, "13", 0xFF0000}));
  EXPECT_TRUE(w.sounds().empty());

  // Damage to the own unit floats without a unit id and with a minus sign.
  w.fight.event(Event::Damage{kestrel, me, 7.0f, Source::auto_attack()}, w.scene(2.0f));
  EXPECT_EQ(w.fight.floaters.back(), (client::FloatingText{std::nullopt, 2.0f, "-7", 0xFF6B6B}));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Hit, "swing", false)});

  // The own swing: white, the swing time, the own swing sound.
  w.fight.event(Event::Damage{me, kestrel, 0.0f, Source::auto_attack()}, w.scene(3.0f));
  // A swing for 0 still floats a "0", unlike the heal further down.
  EXPECT_EQ(w.fight.floaters.back(), (client::FloatingText{kestrel, 3.0f, "0", 0xFFFFFF}));
  EXPECT_EQ(w.fight.swing_at, 3.0f);
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Own, "swing")});

  // Another player's swing is heard where it is.
  w.fight.event(Event::Damage{kestrel, ash, 10.0f, Source::auto_attack()}, w.scene(4.0f));
  const std::vector<Sound> heard = w.sounds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].kind, Sound::Heard);
  EXPECT_EQ(heard[0].name, "swing");
  // Measured to the one who swings: Kestrel is 2 m away, while the unit hit, ash, is 3 m away.
  EXPECT_FLOAT_EQ(heard[0].distance, 2.0f);

  // A heal that rounds to 0 floats nothing but is logged.
  const std::size_t logged = w.fight.log.lines.size();
  w.fight.event(Event::Heal{me, me, 0.4f, Source::ability(grit)}, w.scene(5.0f));
  // Still the four numbers from the four damage events above.
  EXPECT_EQ(w.fight.floaters.size(), 4u);
  EXPECT_EQ(w.fight.log.lines.size(), logged + 1);
}

TEST(FightEvents, WholeAmounts) {
  // Halves round up, negative amounts and NaN give 0, and too large ones stop at the highest
  // 32-bit value. Converting such floats directly to an integer would be undefined behaviour.
  const std::pair<float, uint32_t> cases[] = {{12.5f, 13}, {-3.0f, 0}, {0.49f, 0}, {std::nanf(""), 0},
                                              {1e20f, 4294967295u}, {INFINITY, 4294967295u}};
  for (const auto& [amount, n] : cases) EXPECT_EQ(client::whole(amount), n) << amount;
}

TEST(FightEvents, CastMarksAndSounds) {
  World w;
  w.fight.event(Event::Used{kestrel, grit, me}, w.scene(1.0f));
  ASSERT_EQ(w.fight.marks.size(), 1u);
  // The mark runs from 1.0 to 4.0, the 3 s of the channel.
  EXPECT_EQ(w.fight.marks[0], (client::Mark{"Grit", kestrel, 1.0f, 4.0f, false}));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Hit, "grit", true)});
  // The own use: no mark, no sound.
  w.fight.event(Event::Used{me, grit, std::nullopt}, w.scene(1.5f));
  EXPECT_EQ(w.fight.marks.size(), 1u);
  EXPECT_TRUE(w.sounds().empty());
  // A caster not drawn: nothing.
  w.fight.event(Event::Used{99, grit, std::nullopt}, w.scene(1.5f));
  EXPECT_TRUE(w.sounds().empty());
  // The channel stops at 2.0, and the mark goes at once instead of staying until its end at 4.0.
  w.fight.event(Event::ChannelEnd{kestrel, grit, false}, w.scene(2.0f));
  EXPECT_TRUE(w.fight.marks.empty());
}

TEST(FightEvents, AurasOnTheOwnUnitAndControlMarks) {
  World w;
  w.fight.event(Event::AuraOn{kestrel, combat::AuraKind::Stun, 2.0f, me}, w.scene(1.0f));
  // The same stun on the same unit again replaces the first mark instead of adding a second: it
  // now runs from 1.5 to 1.5 + 2 = 3.5.
  w.fight.event(Event::AuraOn{kestrel, combat::AuraKind::Stun, 2.0f, me}, w.scene(1.5f));
  ASSERT_EQ(w.fight.marks.size(), 1u);
  EXPECT_EQ(w.fight.marks[0], (client::Mark{"Stunned", kestrel, 1.5f, 3.5f, true}));
  EXPECT_EQ(w.fight.cc_at[kestrel], (std::pair{combat::AuraKind::Stun, 1.5f}));

  // A stun on the own unit goes to the bar's auras, with its end at 2 + 2 = 4. The AuraOff at 3.0
  // removes it before that time is reached.
  w.fight.event(Event::AuraOn{me, combat::AuraKind::Stun, 2.0f, kestrel}, w.scene(2.0f));
  ASSERT_EQ(w.fight.bar.unit.auras.size(), 1u);
  EXPECT_EQ(w.fight.bar.unit.auras[0].until, 4.0f);
  w.fight.event(Event::AuraOff{me, combat::AuraKind::Stun}, w.scene(3.0f));
  EXPECT_TRUE(w.fight.bar.unit.auras.empty());
}

TEST(FightEvents, ChargeEnds) {
  World w;
  w.fight.rush = client::PredictedRush{kestrel, 28.0f, 1.5f, 3.0f};
  // The client had predicted another end than the server reports. The server's decides the note
  // and the error, and the predicted one is added in brackets.
  w.fight.rush_end = player::ChargeEnd::Ledge;
  w.fight.event(Event::ChargeEnd{me, player::ChargeEnd::Wall}, w.scene(2.0f));
  EXPECT_FALSE(w.fight.rush);
  EXPECT_FALSE(w.fight.rush_end);
  EXPECT_EQ(w.fight.charge_note, (Note{"ended: wall (predicted ledge)", 2.0f}));
  EXPECT_EQ(w.fight.error, (Note{"Charge stopped: blocked", 2.0f}));

  // A fresh World without a prediction: the note has no bracket, and a charge that arrives is no
  // error.
  World v;
  v.fight.event(Event::ChargeEnd{me, player::ChargeEnd::Arrived}, v.scene(2.0f));
  EXPECT_EQ(v.fight.charge_note, (Note{"ended: arrived", 2.0f}));
  EXPECT_FALSE(v.fight.error);
  // Another unit's charge is not ours.
  v.fight.event(Event::ChargeEnd{kestrel, player::ChargeEnd::Wall}, v.scene(3.0f));
  EXPECT_FALSE(v.fight.error);
}

TEST(FightEvents, DownAndUp) {
  World w;
  // The own hit comes first and the kill sound follows when Kestrel goes down. Ash, whom the own
  // unit didn't hit, gives a plain death sound at the end of the test.
  w.fight.event(Event::Damage{me, kestrel, 100.0f, Source::ability(strike)}, w.scene(1.0f));
  w.fight.event(Event::AuraOn{kestrel, combat::AuraKind::Stun, 2.0f, me}, w.scene(1.0f));
  // Drops the sounds of the setup events so that the next check sees those of the death alone.
  w.sounds();
  w.fight.event(Event::Down{kestrel}, w.scene(1.0f));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Kill)});
  EXPECT_EQ(w.fight.down_at[kestrel], 1.0f);
  EXPECT_TRUE(w.fight.marks.empty());

  w.fight.rush = client::PredictedRush{kestrel, 28.0f, 1.5f, 3.0f};
  // An aura and a predicted charge left over, to show that going down clears both.
  w.fight.bar.unit.auras.push_back({kestrel, 9.0f, combat::AuraKind::Stun});
  w.fight.event(Event::Down{me}, w.scene(2.0f));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Died)});
  // Holds the time 2 + 10 = 12, not a length; the Up event empties it.
  EXPECT_EQ(w.fight.bar.unit.down, 12.0f);
  EXPECT_TRUE(w.fight.bar.unit.auras.empty());
  EXPECT_FALSE(w.fight.rush);
  w.fight.event(Event::Up{me}, w.scene(12.0f));
  EXPECT_FALSE(w.fight.bar.unit.down);

  // Someone else's death is heard from where it lies.
  w.fight.event(Event::Down{ash}, w.scene(13.0f));
  const std::vector<Sound> s = w.sounds();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, Sound::Heard);
  EXPECT_EQ(s[0].name, "death");
}

TEST(FightEvents, OwnChannelEnd) {
  World w;
  // Grit is refused at full health, so the press below would not start without this.
  w.fight.bar.unit.hp = 50.0f;
  ASSERT_TRUE(w.fight.bar.press(grit, 1.0f, std::nullopt, std::nullopt, false, 0.3f).started());
  w.fight.event(Event::ChannelEnd{me, grit, true}, w.scene(2.0f));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Interrupted)});
  // Cooldowns hold the time at which the slot is ready again. An interrupted channel sets it to
  // now, so it can be pressed again at once.
  EXPECT_EQ(w.fight.bar.unit.cooldowns[grit], 2.0f);
  // No channel is running any more, so a second end makes no sound.
  w.fight.event(Event::ChannelEnd{me, grit, true}, w.scene(2.5f));
  EXPECT_TRUE(w.sounds().empty());
}

// The client program tests match such lines with regular expressions, among them the own id in
// brackets, so the wording and the two decimals of the time are relied on. Units that are not
// drawn are traced too, and without a session the own id reads None.
TEST(FightEvents, TraceLine) {
  World w;
  w.fight.tracing = true;
  w.fight.event(Event::Up{4}, w.scene(1.5f));
  w.fight.event(Event::Damage{me, 2, 2.5f, Source::ability(1)}, w.scene(2.0f, false));
  EXPECT_EQ(w.fight.trace, (std::vector<std::string>{
                               "1.50 s: Up { unit: 4 } (I am Some(7))\n",
                               "2.00 s: Damage { by: 7, target: 2, amount: 2.5, source: Ability(1) } "
                               "(I am None)\n"}));
}

TEST(FightServer, CastRefused) {
  World w;
  // Starts a charge at 12 m first, so that there is a cooldown and a global cooldown for the
  // refusal to take back.
  ASSERT_TRUE(w.fight.bar.press(charge, 1.0f, combat::TargetInfo{false, true, 12.0f, true},
                                std::nullopt, false, 0.3f)
                  .started());
  w.fight.rush = client::PredictedRush{kestrel, 28.0f, 1.5f, 3.0f};
  w.fight.cast_failed(charge, combat::Refusal::OutOfRange, w.scene(1.2f));
  EXPECT_FALSE(w.fight.rush);
  EXPECT_EQ(w.fight.charge_note, (Note{"refused by the server: Out of range", 1.2f}));
  // Both times go back to the moment of the refusal, so the player isn't left waiting for a cast
  // that didn't happen.
  EXPECT_EQ(w.fight.bar.unit.cooldowns[charge], 1.2f);
  EXPECT_EQ(w.fight.bar.unit.gcd_until, 1.2f);
  EXPECT_EQ(w.fight.flash.refused[charge], 1.2f);
  EXPECT_EQ(w.fight.error, (Note{"Out of range", 1.2f}));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Refused)});

  // A slot beyond the class's slots: only the global cooldown, the line and the sound.
  const std::vector<float> before = w.fight.bar.unit.cooldowns;
  // Put far ahead so that the reset to 2.0 can be seen.
  w.fight.bar.unit.gcd_until = 9.0f;
  w.fight.cast_failed(200, combat::Refusal::NotReady, w.scene(2.0f));
  EXPECT_EQ(w.fight.bar.unit.cooldowns, before);
  EXPECT_EQ(w.fight.bar.unit.gcd_until, 2.0f);
  EXPECT_EQ(w.fight.error, (Note{"Not ready yet", 2.0f}));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Refused)});
}

TEST(FightServer, ChatNoticeAndPing) {
  World w;
  // A sender missing from the roster is shown as "?" and is not marked as an enemy; of the three
  // lines here, just Kestrel's has the flag off.
  w.fight.chat_line(99, net::Channel::All, "hi", w.scene(1.0f));
  w.fight.chat_line(kestrel, net::Channel::Team, "yo", w.scene(1.0f));
  w.fight.notice("You're sending messages too fast.", w.scene(1.0f));
  ASSERT_EQ(w.fight.chat.history.size(), 3u);
  EXPECT_EQ(w.fight.chat.history[0], (chat::Line{"?", "hi", 1.0f, true, net::Channel::All}));
  EXPECT_EQ(w.fight.chat.history[1], (chat::Line{"Kestrel", "yo", 1.0f, false, net::Channel::Team}));
  EXPECT_EQ(w.fight.chat.history[2],
            (chat::Line{"", "You're sending messages too fast.", 1.0f, true, std::nullopt}));
  // Two sounds for three lines: the notice is silent.
  EXPECT_EQ(w.sounds(), (std::vector<Sound>{Sound(Sound::Chat), Sound(Sound::Chat)}));

  // The ping lies 10 m from the own feet, and its text enters the chat as a team line under the
  // sender's name.
  w.fight.ping(ash, net::PingKind::Warning, {0, 0, 10}, w.scene(2.0f));
  EXPECT_EQ(w.fight.chat.history.back(),
            (chat::Line{"ash", "⚠ Warning, 10 m away", 2.0f, true, net::Channel::Team}));
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Ping, {}, true)});
}

// ---------------------------------------------------------------------------
// A started press
// ---------------------------------------------------------------------------

TEST(FightUsed, OfflineStillFlashesSoundsAttacksAndPredictsTheCharge) {
  World w;
  w.fight.target = kestrel;
  // An older refusal on the slot, to show that a started press clears it.
  w.fight.flash.refused[charge] = 0.5f;
  // Called directly, past the checks of a press: at 2 m a real press would be refused as too
  // close, as a test further down shows.
  w.fight.used(charge, w.scene(1.0f, false));
  EXPECT_EQ(w.fight.flash.pressed[charge], 1.0f);
  EXPECT_FALSE(w.fight.flash.refused[charge]);
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Press, "charge")});
  EXPECT_TRUE(w.fight.auto_attack);
  EXPECT_EQ(w.fight.rush, (client::PredictedRush{kestrel, 28.0f, 1.5f, 3.0f}));
  EXPECT_EQ(w.fight.charge_note, (Note{"started at 2.0 m, 0° off", 1.0f}));
  EXPECT_TRUE(w.fight.outbox.empty());
}

TEST(FightUsed, OnlineSendsTheCastWithItsSight) {
  World w;
  w.fight.target = kestrel;
  w.fight.used(strike, w.scene(1.0f));
  ASSERT_EQ(w.fight.outbox.size(), 1u);
  const auto& cast = std::get<net::ClientMsg::Cast>(w.fight.outbox[0]);
  EXPECT_EQ(cast.slot, strike);
  EXPECT_EQ(cast.target, kestrel);
  // The sight is the distance and the angle to the target as this client sees them, here 2 m and
  // straight ahead.
  ASSERT_TRUE(cast.sight);
  EXPECT_FLOAT_EQ((*cast.sight)[0], 2.0f);
  EXPECT_FLOAT_EQ((*cast.sight)[1], 0.0f);
  // An ability aimed at nobody carries no target even with one chosen.
  w.fight.outbox.clear();
  w.fight.used(grit, w.scene(2.0f));
  EXPECT_EQ(std::get<net::ClientMsg::Cast>(w.fight.outbox[0]),
            (net::ClientMsg::Cast{grit, std::nullopt, 0, std::nullopt}));
}

TEST(FightChat, HintWhenAloneOnTheTeam) {
  World w;
  // Leaves the own unit alone on the blue team, the condition for the hint.
  w.online.session.roster.erase(ash);
  w.fight.chat.begin();
  // Text is typed into a chat opened by begin(), and nothing is sent before Enter.
  w.fight.chat_key(chat::Key::typed("hello"), w.scene(1.0f));
  w.fight.chat_key(chat::Key(chat::Key::Enter), w.scene(1.0f));
  ASSERT_EQ(w.fight.chat.history.size(), 1u);
  EXPECT_EQ(w.fight.chat.history[0].text,
            "Only your team sees [Team], and you're alone on it. Press Tab for [All].");
  // The hint does not hold the message back: it still goes out to the team.
  EXPECT_EQ(std::get<net::ClientMsg::Chat>(w.fight.outbox[0]),
            (net::ClientMsg::Chat{net::Channel::Team, "hello"}));
  // Without a session the message goes nowhere.
  World off;
  off.fight.chat.begin();
  off.fight.chat_key(chat::Key::typed("/a x"), off.scene(1.0f, false));
  off.fight.chat_key(chat::Key(chat::Key::Enter), off.scene(1.0f, false));
  EXPECT_TRUE(off.fight.outbox.empty());
}

// ---------------------------------------------------------------------------
// Targeting once per frame
// ---------------------------------------------------------------------------

TEST(FightTarget, RightClickOnALivingEnemyTargetsAndAttacks) {
  World w;
  w.fight.click = client::Click{110.0f, 105.0f, true};
  w.fight.update_target(w.scene(1.0f), w.frame());
  EXPECT_EQ(w.fight.target, kestrel);
  EXPECT_TRUE(w.fight.auto_attack);
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Queued)});
  // The indices below pin the order too: the new target goes out first and the attack on it
  // second.
  ASSERT_EQ(w.fight.outbox.size(), 2u);
  EXPECT_EQ(std::get<net::ClientMsg::Target>(w.fight.outbox[0]).target, kestrel);
  EXPECT_TRUE(std::get<net::ClientMsg::AutoAttack>(w.fight.outbox[1]).on);
}

TEST(FightTarget, LeftClickTargetsWithoutAttackingAndMissesChangeNothing) {
  World w;
  w.fight.auto_attack = true;
  w.fight.click = client::Click{210.0f, 105.0f, false};
  w.fight.update_target(w.scene(1.0f), w.frame());
  EXPECT_EQ(w.fight.target, ash);
  // Choosing an ally switches a running auto attack off.
  EXPECT_FALSE(w.fight.auto_attack);
  w.fight.outbox.clear();
  // Switched back on by hand, and the outbox emptied, so that the missed click has something it
  // could wrongly change.
  w.fight.auto_attack = true;
  w.fight.click = client::Click{1000.0f, 10.0f, false};
  w.fight.update_target(w.scene(1.1f), w.frame());
  EXPECT_EQ(w.fight.target, ash);
  EXPECT_TRUE(w.fight.auto_attack);
  EXPECT_TRUE(w.fight.outbox.empty());
}

TEST(FightTarget, OnlyARightClickOnALivingEnemySwitchesTheAttackOn) {
  struct Case {
    const char* what;
    float x;  // on Kestrel's plate (an enemy) or Ash's (an ally)
    bool right;
    uint8_t hp;
    bool on;
  };
  // The health is Kestrel's, so in the ally case it plays no part. The case with 1 health marks
  // the edge of living.
  const Case cases[] = {
      {"right, living enemy", 110.0f, true, 100, true},
      {"right, enemy with 1 health", 110.0f, true, 1, true},
      {"right, downed enemy", 110.0f, true, 0, false},
      {"right, ally", 210.0f, true, 100, false},
      {"left, living enemy", 110.0f, false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.others[0].hp = c.hp;
    w.fight.click = client::Click{c.x, 105.0f, c.right};
    w.fight.update_target(w.scene(1.0f), w.frame());
    // The target changes in every case, even to a downed enemy; the table's last column is about
    // the attack alone.
    EXPECT_EQ(w.fight.target, c.x < 150.0f ? kestrel : ash);
    EXPECT_EQ(w.fight.auto_attack, c.on);
    EXPECT_EQ(w.sounds(), c.on ? std::vector<Sound>{Sound(Sound::Queued)} : std::vector<Sound>{});
  }
}

TEST(FightTarget, AttackButton) {
  struct Case {
    const char* what;
    std::optional<uint64_t> target;
    uint8_t hp;
    bool auto_before;
    bool auto_after;
    bool refused;
  };
  // The button is a toggle. Switching on needs a living enemy as target, while switching off works
  // without any target and is not refused.
  const Case cases[] = {
      {"no target, off", std::nullopt, 100, false, false, true},
      {"no target, on", std::nullopt, 100, true, false, false},
      {"dead enemy, off", kestrel, 0, false, false, true},
      {"living enemy, off", kestrel, 100, false, true, false},
      {"living enemy, on", kestrel, 100, true, false, false},
      {"an ally, off", ash, 100, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.others[0].hp = c.hp;
    w.fight.target = c.target;
    // Chosen and sent target start out equal, so the button's request is the one change this step
    // finds.
    w.fight.sent_target = c.target;
    w.fight.auto_attack = c.auto_before;
    w.fight.attack_request = true;
    w.fight.update_target(w.scene(5.0f), w.frame());
    EXPECT_EQ(w.fight.auto_attack, c.auto_after);
    // The request is used up whether it was granted or refused, or it would fire again in the next
    // frame.
    EXPECT_FALSE(w.fight.attack_request);
    if (c.refused) {
      EXPECT_EQ(w.fight.error, (Note{"No enemy targeted", 5.0f}));
      EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Refused)});
    } else {
      EXPECT_FALSE(w.fight.error);
    }
  }
}

TEST(FightTarget, TargetsNotDrawnAreDroppedAndOfflineNothingIsSent) {
  World w;
  // No drawn player has this id, so both the chosen and the sent target are given up.
  w.fight.target = 42;
  w.fight.sent_target = 42;
  w.fight.update_target(w.scene(1.0f, false), w.frame());
  EXPECT_FALSE(w.fight.target);
  EXPECT_FALSE(w.fight.sent_target);
  EXPECT_TRUE(w.fight.outbox.empty());
}

TEST(FightTarget, CursorLookAndItsTraceLine) {
  World w;
  w.fight.tracing = true;
  client::FrameInput in = w.frame();
  in.drivers.hover_player = true;  // the first drawn player: Kestrel, an enemy 2 m off
  EXPECT_TRUE(w.fight.update_target(w.scene(1.0f), in).look_changed);
  EXPECT_EQ(w.fight.hovered, kestrel);
  EXPECT_EQ(w.fight.cursor_look, client::Look::Sword);
  // Same look, so no change is reported and no trace line is written for 1.1.
  EXPECT_FALSE(w.fight.update_target(w.scene(1.1f), in).look_changed);
  // 2 m was within reach and gave the plain sword; 5 m is beyond it.
  w.others[0].feet = {0, 0, 5};
  w.fight.update_target(w.scene(1.2f), in);
  EXPECT_EQ(w.fight.cursor_look, client::Look::SwordFar);
  // The hover driver takes the first drawn player, so swapping puts ash, an ally, under the
  // cursor. The health set to 0 below is therefore ash's.
  std::swap(w.others[0], w.others[1]);
  w.fight.update_target(w.scene(1.3f), in);
  EXPECT_EQ(w.fight.cursor_look, client::Look::Hand);
  w.others[0].hp = 0;
  w.fight.update_target(w.scene(1.4f), in);
  EXPECT_EQ(w.fight.cursor_look, client::Look::Arrow);
  EXPECT_EQ(w.fight.trace,
            (std::vector<std::string>{"1.00 s: cursor Sword\n", "1.20 s: cursor SwordFar\n",
                                      "1.30 s: cursor Hand\n", "1.40 s: cursor Arrow\n"}));
}

TEST(FightTarget, FaceAndAttackDrivers) {
  World w;
  w.fight.target = kestrel;
  client::FrameInput in = w.frame();
  in.drivers.face = true;
  in.drivers.attack = "1.5";
  // From here Kestrel at (0, 0, 2) lies straight along negative x. Facing 0 looks along positive
  // z, so the turn is atan2(-2, 0) = -π/2.
  in.feet = {2.0f, 0.0f, 2.0f};
  const client::TargetStep step = w.fight.update_target(w.scene(1.0f), in);
  ASSERT_TRUE(step.facing);
  EXPECT_FLOAT_EQ(*step.facing, -std::numbers::pi_v<float> / 2.0f);
  EXPECT_FALSE(w.fight.attack_driver_done);
  w.fight.update_target(w.scene(1.5f), in);
  // Marks the driver as spent. The attack is a toggle, so a second firing at 3.0 could switch it
  // off again.
  EXPECT_TRUE(w.fight.attack_driver_done);
  EXPECT_TRUE(w.fight.auto_attack);
  w.fight.update_target(w.scene(3.0f), in);
  EXPECT_TRUE(w.fight.auto_attack);  // fires once only
}

// With the timed drivers waiting for players (KEELBRAND_WAIT_PLAYERS), the
// attack's time counts from their origin.
TEST(FightTarget, AttackDriverCountsFromTheDriversOrigin) {
  World w;
  w.fight.target = kestrel;
  client::FrameInput in = w.frame();
  in.drivers.attack = "1.5";
  // 10 + 1.5 = 11.5 is the due time. At 11.4 just 1.4 s have passed since the origin, although the
  // scene's own clock is long past 1.5.
  in.drivers.origin = 10.0f;
  w.fight.update_target(w.scene(11.4f), in);
  EXPECT_FALSE(w.fight.attack_driver_done);
  w.fight.update_target(w.scene(11.5f), in);
  EXPECT_TRUE(w.fight.attack_driver_done);
}

// ---------------------------------------------------------------------------
// Presses once per frame
// ---------------------------------------------------------------------------

TEST(FightPresses, TwoPressesOfOneSlotAndTheTraceLine) {
  World w;
  w.fight.tracing = true;
  w.fight.target = kestrel;
  // Within one frame the first press starts and the second is refused because the first has just
  // begun. There is no slot 9: it is dropped without a sound, but the trace, which lists the
  // presses as they came, still names it.
  w.fight.presses = {strike, strike, 9};
  client::FrameInput in = w.frame();
  w.fight.update_abilities(w.scene(1.0f), in);
  EXPECT_TRUE(w.fight.presses.empty());
  EXPECT_EQ(w.fight.flash.pressed[strike], 1.0f);
  EXPECT_EQ(w.fight.flash.refused[strike], 1.0f);
  EXPECT_EQ(w.fight.error, (Note{"Not ready yet", 1.0f}));
  EXPECT_EQ(w.sounds(), (std::vector<Sound>{Sound(Sound::Press, "strike"), Sound(Sound::Refused)}));
  EXPECT_EQ(w.fight.bar.unit.hp, 100.0f);
  ASSERT_EQ(w.fight.trace.size(), 1u);
  EXPECT_EQ(w.fight.trace[0],
            "1.00 s: press [0, 0, 9] · me [0.00, 0.00, 0.00] yaw 0° · target Some([0.00, 0.00, 2.00]) "
            "· Some(TargetInfo { ally: false, alive: true, distance: 2.0, in_front: true })\n");
}

TEST(FightPresses, RefusedChargeWritesTheNote) {
  World w;
  w.fight.target = kestrel;  // 2 m: too close to charge
  w.fight.presses = {charge};
  w.fight.update_abilities(w.scene(1.0f), w.frame());
  EXPECT_EQ(w.fight.charge_note, (Note{"refused here: Too close", 1.0f}));
  // Emptied so that the next refusal can show that abilities other than the charge leave the note
  // alone.
  w.fight.charge_note.reset();
  w.fight.presses = {grit};  // at full health
  w.fight.update_abilities(w.scene(2.0f), w.frame());
  EXPECT_FALSE(w.fight.charge_note);
  EXPECT_EQ(w.fight.error, (Note{"Already at full health", 2.0f}));
}

TEST(FightPresses, QueuedPressFiresWhenDue) {
  World w;
  w.fight.target = kestrel;
  w.fight.presses = {strike};
  w.fight.update_abilities(w.scene(1.0f), w.frame());
  w.sounds();
  w.fight.presses = {strike};
  // Early by 0.2 s at most, as it fires at 2.0, so the press is held back instead of refused.
  w.fight.update_abilities(w.scene(1.8f), w.frame());
  EXPECT_EQ(w.fight.flash.queued[strike], 1.8f);
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Queued)});
  // No new press comes in: the held one fires by itself once it is due, and its queued mark goes.
  w.fight.update_abilities(w.scene(2.0f), w.frame());
  EXPECT_FALSE(w.fight.flash.queued[strike]);
  EXPECT_EQ(w.fight.flash.pressed[strike], 2.0f);
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Press, "strike")});
}

TEST(FightPresses, ReadySoundForLongCooldowns) {
  World w;
  // Ready at 5.0 and noticed at 5.1, so the sound plays. The next step is silent because this
  // ready time has already been seen.
  w.fight.bar.unit.cooldowns[2] = 5.0f;  // stun: 20 s cooldown
  w.fight.update_abilities(w.scene(5.1f), w.frame());
  EXPECT_EQ(w.sounds(), std::vector<Sound>{Sound(Sound::Ready)});
  w.fight.update_abilities(w.scene(5.2f), w.frame());
  EXPECT_TRUE(w.sounds().empty());
  // Noticed late: marked seen without a sound.
  w.fight.bar.unit.cooldowns[2] = 6.0f;
  w.fight.update_abilities(w.scene(7.0f), w.frame());
  // Holds the time the slot became ready, not the time of the frame, so a later cooldown with
  // another end counts as new.
  EXPECT_EQ(w.fight.flash.ready_seen[2], 6.0f);
  EXPECT_TRUE(w.sounds().empty());
}

TEST(FightPresses, ReadySoundOnlyForCooldownsAboveThreeSeconds) {
  struct Case {
    float cooldown;
    bool heard;
  };
  // 3 s exactly is still silent, so the limit itself is not included.
  for (const Case c : {Case{3.0f, false}, Case{3.25f, true}}) {
    SCOPED_TRACE(c.cooldown);
    World w;
    // The ability is found by its id, but the cooldown below is set by slot, so the stun must stay
    // in slot 2.
    for (combat::AbilityDef& a : w.fight.bar.catalog.abilities) {
      if (a.id == "stun") a.cooldown = c.cooldown;
    }
    w.fight.bar.unit.cooldowns[2] = 5.0f;
    w.fight.update_abilities(w.scene(5.1f), w.frame());
    EXPECT_EQ(w.fight.flash.ready_seen[2], 5.0f) << "the bar marks it ready either way";
    EXPECT_EQ(w.sounds(), c.heard ? std::vector<Sound>{Sound(Sound::Ready)} : std::vector<Sound>{});
  }
}

TEST(FightPresses, SlotHover) {
  World w;
  client::FrameInput in = w.frame();
  // 720 is the middle of the window. The row starts 167 left of it, at 553, and the next slot
  // begins 86 further, at 639; the cursor at 649 is 10 inside it.
  in.cursor = {720.0f - 167.0f + 86.0f + 10.0f, 900.0f - 100.0f};  // slot 1 at 1440 x 900
  w.fight.update_abilities(w.scene(1.0f), in);
  EXPECT_EQ(w.fight.hover_slot, (std::pair<std::size_t, float>{1, 1.0f}));
  w.fight.update_abilities(w.scene(2.0f), in);
  // The time is when the hover began, so resting on the same slot keeps 1.0. Moving to the attack
  // button starts it again at 3.0.
  EXPECT_EQ(w.fight.hover_slot, (std::pair<std::size_t, float>{1, 1.0f}));
  in.cursor = {720.0f - 200.0f, 900.0f - 90.0f};
  w.fight.update_abilities(w.scene(3.0f), in);
  EXPECT_EQ(w.fight.hover_slot, (std::pair<std::size_t, float>{client::attack_button, 3.0f}));
  in.left_drag = true;
  w.fight.update_abilities(w.scene(4.0f), in);
  EXPECT_FALSE(w.fight.hover_slot);
  // The drag is still on, and the driver's hover wins over it.
  in.drivers.hover = "0";
  w.fight.update_abilities(w.scene(5.0f), in);
  EXPECT_EQ(w.fight.hover_slot, (std::pair<std::size_t, float>{0, 5.0f}));
}

TEST(FightPresses, Expiry) {
  World w;
  client::FrameInput in = w.frame();
  in.damage_time = 1.0f;
  in.error_time = 2.0f;
  // With 1 s to live, the number from 0.0 is gone at exactly 1.0, while the one from 0.5 has half
  // its time left.
  w.fight.floaters = {{std::nullopt, 0.0f, "1", 0}, {std::nullopt, 0.5f, "2", 0}};
  // The marks carry their own end: the one ending at 1.0 goes in that very frame.
  w.fight.marks = {{"a", 1, 0.0f, 1.0f, false}, {"b", 1, 0.0f, 1.5f, true}};
  w.fight.error = Note{"x", 0.0f};
  w.fight.update_abilities(w.scene(1.0f), in);
  ASSERT_EQ(w.fight.floaters.size(), 1u);
  EXPECT_EQ(w.fight.floaters[0].text, "2");
  ASSERT_EQ(w.fight.marks.size(), 1u);
  EXPECT_EQ(w.fight.marks[0].label, "b");
  w.fight.update_abilities(w.scene(2.0f), in);
  // The error is still shown at exactly 2 s, unlike the numbers above, and goes just after.
  EXPECT_TRUE(w.fight.error);
  w.fight.update_abilities(w.scene(2.01f), in);
  EXPECT_FALSE(w.fight.error);
}

// ---------------------------------------------------------------------------
// Driver items
// ---------------------------------------------------------------------------

TEST(Drivers, PressItems) {
  struct Case {
    const char* text;
    float clock, now;
    std::vector<std::size_t> slots;
    bool jump;
  };
  // An item fires when its time is after the clock and not after now, so time 0 doesn't fire with
  // the clock at 0. Slots are written from 1 to 8 and come out one lower: "2:+8" gives 7. In that
  // row the others are dropped for a slot out of range, a missing or doubled colon, or a space.
  const Case cases[] = {
      {"0.5:1,0.5:1,1:space", 0.0f, 0.5f, {0, 0}, false},
      {"0.5:1,0.5:1,1:space", 0.5f, 1.0f, {}, true},
      {"0:1", 0.0f, 5.0f, {}, false},
      {"0.001:1", 0.0f, 0.001f, {0}, false},
      {"2:9,2:0,2:x,2: 1,2:+8,2,2:1:1, 2:1", 1.0f, 2.0f, {7}, false},
      {"nan:1,inf:1,1e0:3", 0.0f, 1.0f, {2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const drivers::Presses p = drivers::press_items(c.text, c.clock, c.now);
    EXPECT_EQ(p.slots, c.slots);
    EXPECT_EQ(p.jump, c.jump);
  }
}

TEST(Drivers, SayAndPingItems) {
  // Items are split at "|" and then at their first colon, so a colon inside the text is kept.
  EXPECT_EQ(drivers::text_items("3:hello|4:/a gg: wp", 0.0f, 3.5f), std::vector<std::string>{"hello"});
  EXPECT_EQ(drivers::text_items("3:hello|4:/a gg: wp", 3.5f, 4.0f),
            std::vector<std::string>{"/a gg: wp"});
  EXPECT_TRUE(drivers::text_items("no colon|-1:x", 0.0f, 9.0f).empty());
  // An item is the time, the kind and then x and z; the height is 0. Items with one coordinate, a
  // word or a value that isn't finite are dropped without harming their neighbours.
  const auto pings = drivers::ping_items("2:w:10,-4|3:i:0,0|4:w:1|5:w:a,1|6:w:nan,1|7:i:0,inf", 0.0f, 9.0f);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0].kind, net::PingKind::Warning);
  EXPECT_EQ(pings[0].at, glm::vec3(10, 0, -4));
  EXPECT_EQ(pings[1].kind, net::PingKind::Info);
  EXPECT_EQ(pings[1].at, glm::vec3(0, 0, 0));
}

// KEELBRAND_INPUT takes one item time a frame: the earliest time due.
TEST(Drivers, FirstDueTime) {
  const struct {
    const char* text;
    float clock, now;
    std::optional<float> first;
  } cases[] = {
      {"1:down 2|1.1:up 2|1.5:mouse 4 3", 0.0f, 2.0f, 1.0f},
      {"1:down 2|1.1:up 2|1.5:mouse 4 3", 1.0f, 2.0f, 1.1f},
      {"1.5:a|1:b|1:c", 0.0f, 9.0f, 1.0f},     // written order does not matter
      {"1:down 2|1.1:up 2", 0.0f, 0.5f, std::nullopt},
      {"1:down 2|1.1:up 2", 1.1f, 9.0f, std::nullopt},
      {"0:a|-1:b|x:c|no colon|2:d", 0.0f, 9.0f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(drivers::first_due(c.text, c.clock, c.now), c.first);
  }
}

TEST(Drivers, NumbersAndHover) {
  EXPECT_EQ(drivers::read_number("2.5"), 2.5f);
  EXPECT_EQ(drivers::read_number("+2"), 2.0f);
  EXPECT_EQ(drivers::read_number("-1"), -1.0f);
  // The whole text must be one finite number with at most one sign. "1e39" is refused because it
  // is above the largest float, about 3.4e38.
  for (const char* bad : {"", " 2", "2 ", "2s", "+", "++2", "-+2", "0x10", "nan", "inf", "-inf", "1e39"}) {
    EXPECT_FALSE(drivers::read_number(bad)) << bad;
  }
  // Counted from 1 in the text and from 0 in the result, with "0" also taken as the first slot.
  // Negative numbers, and ones too long for an integer, give none.
  EXPECT_EQ(drivers::hover_slot("1"), 0u);
  EXPECT_EQ(drivers::hover_slot("0"), 0u);
  EXPECT_EQ(drivers::hover_slot("4"), 3u);
  EXPECT_FALSE(drivers::hover_slot("-1"));
  EXPECT_FALSE(drivers::hover_slot("99999999999999999999999"));
}

}  // namespace
