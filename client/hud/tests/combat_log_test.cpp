/*
 * Turns combat events into combat log lines and checks their wording, colour, time and the scroll
 * position. The event tests pass an event, a fake name source, the local player's id and a time to
 * Log::add, then read the log's public lines, scroll and killers. State carries over from one add
 * to the next: a hit is remembered until its victim goes down, and a scrolled view shifts as lines
 * arrive, so the order of adds matters. The helpers for amounts and capitals are called directly.
 */
#include "client/hud/combat_log.hpp"

#include <gtest/gtest.h>

namespace {

using combat::Event;
using combat::Source;
using combat_log::LineColour;
using combat_log::Log;

// The shipped catalog; every player is a warrior. Player 1 is Kestrel, 2 is
// bob, 3 is Ash; 4 is drawn but not in the roster; 9 is neither.
class FakeNames : public combat_log::Names {
 public:
  // Public and changeable, so a test can edit a colour between two adds.
  combat::Catalog catalog = combat::Catalog::builtin();
  // When false, name() answers "someone" for any id, the local player's included.
  bool online = true;
  std::string aura(combat::AuraKind kind) const override { return catalog.aura_look(kind).name; }
  std::string name(uint64_t id) const override {
    if (!online) return "someone";
    switch (id) {
      case 1: return "Kestrel";
      case 2: return "bob";
      case 3: return "Ash";
      // The local player's id. The expected lines say "you" here, so "Me" in one would mean the
      // log looked up a name instead of addressing the player.
      case 7: return "Me";
      default: return "someone";
    }
  }
  // Null for caster 9 drives the fallbacks: its damage reads "someone's ability", its interrupted
  // channel "someone's channel", and its use of slot 3 gives no line.
  const combat::AbilityDef* ability(uint64_t caster, uint8_t slot) const override {
    if (caster == 9) return nullptr;
    return catalog.slot(0, slot);
  }
};

constexpr uint64_t me = 7;
constexpr uint32_t gold = 0xFFE08A, grey = 0xA9B4C0, hurt = 0xFF6B6B, healed = 0x7BE08A,
                   effect = 0xA99BFF, white = 0xFFFFFF;

TEST(CombatLog, LinesByEvent) {
  struct Case {
    Event event;
    const char* text;  // empty: no line
    // Not compared in rows without text, as the loop moves on first.
    uint32_t rgb;
  };
  using player::ChargeEnd;
  const Case cases[] = {
      {Event::Damage{me, 1, 25.0f, Source::ability(0)}, "Your Strike hits Kestrel for 25.", gold},
      {Event::Damage{1, me, 10.0f, Source::auto_attack()}, "Kestrel's Attack hits you for 10.", hurt},
      {Event::Damage{me, 1, 10.0f, Source::auto_attack()}, "Your Attack hits Kestrel for 10.", white},
      {Event::Damage{1, 3, 12.5f, Source::ability(0)}, "Kestrel's Strike hits Ash for 12.5.", grey},
      {Event::Damage{9, 3, 3.0f, Source::ability(5)}, "someone's ability hits Ash for 3.", grey},
      {Event::Used{me, 1, 1}, "You charge at Kestrel.", grey},
      {Event::Used{1, 1, me}, "Kestrel charges at you.", grey},
      {Event::Used{1, 1, std::nullopt}, "Kestrel charges.", grey},
      {Event::Used{1, 3, std::nullopt}, "Kestrel begins Grit.", grey},
      {Event::Used{me, 3, std::nullopt}, "You begin Grit.", grey},
      {Event::Used{1, 0, me}, "", 0},
      {Event::Used{9, 3, std::nullopt}, "", 0},
      {Event::Heal{1, 1, 20.0f, Source::ability(3)}, "Kestrel's Grit heals them for 20.", healed},
      {Event::Heal{me, me, 20.0f, Source::ability(3)}, "Your Grit heals you for 20.", healed},
      {Event::Heal{1, 3, 9.97f, Source::ability(3)}, "Kestrel's Grit heals Ash for 10.0.", healed},
      {Event::AuraOn{1, combat::AuraKind::Stun, 2.0f, me}, "Kestrel is stunned by you (2.0 s).", effect},
      {Event::AuraOn{me, combat::AuraKind::Stun, 1.25f, 1}, "You are stunned by Kestrel (1.3 s).", effect},
      {Event::AuraOff{me, combat::AuraKind::Stun}, "You are no longer stunned.", effect},
      {Event::AuraOff{2, combat::AuraKind::Stun}, "Bob is no longer stunned.", effect},
      {Event::ChannelEnd{me, 3, true}, "Your Grit was interrupted.", effect},
      {Event::ChannelEnd{9, 3, true}, "someone's channel was interrupted.", effect},
      {Event::ChannelEnd{me, 3, false}, "", 0},
      {Event::ChargeEnd{me, ChargeEnd::Wall}, "Charge ended: wall.", grey},
      {Event::ChargeEnd{me, ChargeEnd::TargetLost}, "Charge ended: target lost.", grey},
      {Event::ChargeEnd{1, ChargeEnd::Wall}, "", 0},
      {Event::Down{2}, "Bob died.", gold},
      {Event::Down{me}, "You died.", hurt},
      {Event::Up{me}, "You are back.", grey},
      {Event::Up{1}, "Kestrel is back.", grey},
      {Event::AutoAttack{me, true}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(combat::to_text(c.event));
    // A fresh log for each row. With a shared one, the earlier hit by player 1 on the local player
    // would turn "You died." into "Kestrel killed you."
    Log log;
    FakeNames names;
    log.add(c.event, names, me, 3.0f);
    if (c.text[0] == '\0') {
      EXPECT_TRUE(log.lines.empty());
      continue;
    }
    // Stops the test here if no line came, before lines[0] is read.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, c.text);
    EXPECT_EQ(log.lines[0].colour.rgb(), c.rgb);
    EXPECT_EQ(log.lines[0].time, 3.0f);
  }
}

TEST(CombatLog, AbilityColourFromTheCatalog) {
  FakeNames names;
  names.catalog.abilities[0].color = "#FF0000";
  Log log;
  log.add(Event::Damage{me, 1, 25.0f, Source::ability(0)}, names, me, 0.0f);
  EXPECT_EQ(log.lines[0].colour, (LineColour{LineColour::Ability, 0xFF0000}));
  // Too few digits for a colour, so the line falls back to gold, the colour of the player's own
  // ability hits.
  names.catalog.abilities[0].color = "#FF00";
  log.add(Event::Damage{me, 1, 25.0f, Source::ability(0)}, names, me, 0.0f);
  EXPECT_EQ(log.lines[1].colour.rgb(), gold);
}

TEST(CombatLog, Amounts) {
  // 12.04 and 9.97 both round to a whole number at one decimal, yet the first drops the decimal
  // and the second keeps it as "10.0".
  const std::pair<float, const char*> cases[] = {
      {12.0f, "12"}, {12.04f, "12"}, {12.5f, "12.5"}, {9.97f, "10.0"}, {0.0f, "0"}, {0.4f, "0.4"},
      // One decimal rounds halves away from zero (printf would give 12.2 and 0.2).
      {12.25f, "12.3"}, {0.25f, "0.3"}, {-12.04f, "-12"}, {-0.25f, "-0.3"}};
  for (const auto& [amount, text] : cases) EXPECT_EQ(combat_log::amount_text(amount), text);
}

TEST(CombatLog, OfflineEveryoneIsSomeone) {
  FakeNames names;
  names.online = false;
  Log log;
  // Without a local id nobody is "you", and the line takes the grey of other people's fights.
  log.add(Event::Damage{me, 1, 5.0f, Source::auto_attack()}, names, std::nullopt, 0.0f);
  EXPECT_EQ(log.lines[0].text, "someone's Attack hits someone for 5.");
  EXPECT_EQ(log.lines[0].colour.rgb(), grey);
}

TEST(CombatLog, KillerIsTheLastToDamage) {
  FakeNames names;
  Log log;
  log.add(Event::Damage{1, 3, 5.0f, Source::auto_attack()}, names, me, 0.0f);
  // The later hit replaces player 1 as the killer on record for player 3.
  log.add(Event::Damage{me, 3, 5.0f, Source::auto_attack()}, names, me, 0.0f);
  log.add(Event::Down{3}, names, me, 0.0f);
  EXPECT_EQ(log.lines.back().text, "You killed Ash.");
  EXPECT_EQ(log.lines.back().colour.rgb(), gold);
  // The first death used up the record, so a second one without new damage names no killer.
  log.add(Event::Down{3}, names, me, 1.0f);
  EXPECT_EQ(log.lines.back().text, "Ash died.");
  // Damage to oneself records no killer.
  log.add(Event::Damage{2, 2, 5.0f, Source::ability(0)}, names, me, 2.0f);
  log.add(Event::Down{2}, names, me, 2.0f);
  EXPECT_EQ(log.lines.back().text, "Bob died.");
  log.add(Event::Damage{1, me, 5.0f, Source::ability(0)}, names, me, 2.0f);
  log.add(Event::Down{me}, names, me, 2.0f);
  EXPECT_EQ(log.lines.back().text, "Kestrel killed you.");
  EXPECT_EQ(log.lines.back().colour.rgb(), hurt);
  // Each recorded victim has gone down by now, so nothing may be left behind.
  EXPECT_TRUE(log.killers.empty());
}

// Works on characters, not bytes: "é" is two bytes in UTF-8, and "ß" grows into two letters.
TEST(CombatLog, CapitalisesWholeFirstCharacters) {
  EXPECT_EQ(combat_log::capitalised("bob"), "Bob");
  EXPECT_EQ(combat_log::capitalised("ßen"), "SSen");
  EXPECT_EQ(combat_log::capitalised("élan"), "Élan");
  EXPECT_EQ(combat_log::capitalised(""), "");
  EXPECT_EQ(combat_log::capitalised("1a"), "1a");
}

TEST(CombatLog, KeepsFiveHundredAndTheScrolledView) {
  FakeNames names;
  Log log;
  const Event up = Event::Up{1};
  for (int i = 0; i < 10; ++i) log.add(up, names, me, 0.0f);
  // Scroll counts lines back from the newest, so one new line moves it from 5 to 6 and the same
  // text stays in view.
  log.scroll = 5;
  log.add(up, names, me, 0.0f);
  EXPECT_EQ(log.scroll, 6u);
  Log full;
  for (int i = 0; i < 500; ++i) full.add(Event::Up{static_cast<uint64_t>(i)}, names, me, 0.0f);
  // The furthest back that 500 lines allow. The next add drops the oldest line, so scroll stays at
  // 499 instead of reaching 500.
  full.scroll = 499;
  full.add(up, names, me, 0.0f);
  EXPECT_EQ(full.lines.size(), 500u);
  EXPECT_EQ(full.scroll, 499u);
  EXPECT_EQ(full.lines.front().text, "Kestrel is back.");  // id 1: the first one dropped
  // At scroll 0 the view follows the newest line.
  Log still;
  still.add(up, names, me, 0.0f);
  still.add(up, names, me, 0.0f);
  EXPECT_EQ(still.scroll, 0u);
}

// The result is the new scroll, held between 0 and the line count less one: 1 - 3 gives 0, and 0 +
// 100 over 20 lines gives 19. INT32_MIN is included because negating it overflows.
TEST(CombatLog, ScrollBy) {
  FakeNames names;
  Log log;
  EXPECT_EQ(log.scroll_by(5), 0u);
  EXPECT_EQ(log.scroll_by(-5), 0u);
  for (int i = 0; i < 20; ++i) log.add(Event::Up{1}, names, me, 0.0f);
  log.scroll = 1;
  EXPECT_EQ(log.scroll_by(-3), 0u);
  EXPECT_EQ(log.scroll_by(100), 19u);
  EXPECT_EQ(log.scroll_by(INT32_MIN), 0u);
}

}  // namespace
