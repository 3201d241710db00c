/*
 * Checks how a ping is sorted into a new burst, a repeat within the burst or a merge into the
 * sender's standing flag, and what that does to sounds, flags and chat. The Board tests call add()
 * and read the flags back through active(). The Arrive tests go through pings::arrive, which ties
 * the board to the chat history: a burst gets one line, and its repeats rewrite it. Board, chat
 * and line map belong to the caller and carry the burst from call to call.
 */
#include "client/fight/pings.hpp"

#include <gtest/gtest.h>

namespace {

using net::PingKind;
using pings::Added;
using pings::Board;

constexpr PingKind warning = PingKind::Warning;
constexpr PingKind info = PingKind::Info;

TEST(Board, RepeatNearbyOnlyMovesTheFlag) {
  Board b;
  EXPECT_EQ(b.add(1, warning, {0, 0, 0}, 0.0f).outcome, Added::NewBurst);
  // Same kind and only 2 m away, so it merges although 4 s have passed, longer than a burst lasts.
  // The flag moves and is refreshed but keeps its creation time.
  const Added again = b.add(1, warning, {2, 0, 0}, 4.0f);
  EXPECT_EQ(again.outcome, Added::Merged);
  EXPECT_FALSE(again.sound);
  const auto flags = b.active(4.0f);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].second.pos, glm::vec3(2, 0, 0));
  EXPECT_EQ(flags[0].second.created, 0.0f);
  EXPECT_EQ(flags[0].second.refreshed, 4.0f);
}

TEST(Board, OtherKindOrFarSpotMakesAFreshFlag) {
  Board b;
  b.add(1, warning, {0, 0, 0}, 0.0f);
  const Added kind = b.add(1, info, {0, 0, 0}, 0.5f);
  EXPECT_EQ(kind.outcome, Added::Repeat);
  EXPECT_EQ(kind.count, 2u);
  EXPECT_EQ(b.active(0.5f)[0].second.kind, info);
  // The kind now matches the standing flag, but 4 m is too far to merge; created becoming 1.0
  // shows the flag was replaced.
  const Added far = b.add(1, info, {4, 0, 0}, 1.0f);
  EXPECT_EQ(far.outcome, Added::Repeat);
  EXPECT_EQ(far.count, 3u);
  EXPECT_EQ(b.active(1.0f)[0].second.created, 1.0f);
  EXPECT_EQ(b.active(1.0f).size(), 1u);  // one flag per sender
}

TEST(Board, BurstsAndSoundSpacing) {
  Board b;
  std::vector<bool> sounds;
  std::vector<uint32_t> counts;
  for (int i = 0; i < 5; ++i) {
    // Steps of 4 m keep the pings from merging. They arrive at 0, 0.5, 1, 1.5 and 2 s; the sound
    // plays at 0 and again at 1.5, while 2 s is only 0.5 s after the last sound.
    const Added a = b.add(1, warning, {4.0f * static_cast<float>(i), 0, 0}, 0.5f * static_cast<float>(i));
    sounds.push_back(a.sound);
    counts.push_back(a.count);
  }
  EXPECT_EQ(sounds, (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // 3 s or more after the burst began: a new burst.
  EXPECT_EQ(b.add(1, warning, {40, 0, 0}, 3.0f).outcome, Added::NewBurst);
}

TEST(Board, FlagLifeAndRing) {
  Board b;
  b.add(1, warning, {1, 0, 1}, 0.0f);
  EXPECT_EQ(b.active(9.999f).size(), 1u);
  EXPECT_TRUE(b.active(10.0f).empty());
  // Asking again with an earlier time still finds the flag, so active() filters by age and does
  // not erase.
  const pings::Flag f = b.active(0.0f)[0].second;
  EXPECT_FLOAT_EQ(pings::ground_ring(f, 0.0f).radius, 2.4f);
  // The radius shrinks from 2.4 to 1.5 over the first 0.6 s; halfway it is 1.95.
  EXPECT_FLOAT_EQ(pings::ground_ring(f, 0.3f).radius, 1.95f);
  EXPECT_FLOAT_EQ(pings::ground_ring(f, 0.6f).radius, 1.5f);
  EXPECT_EQ(pings::ground_ring(f, 9.5f).alpha, 1.0f);
  EXPECT_FLOAT_EQ(pings::ground_ring(f, 9.75f).alpha, 0.5f);
  EXPECT_EQ(pings::ground_ring(f, 10.0f).alpha, 0.0f);
  EXPECT_FLOAT_EQ(pings::ground_ring(f, 1.0f).color.r, 1.0f);
  EXPECT_FLOAT_EQ(pings::ground_ring({{}, 0, 0, info}, 1.0f).color.b, 1.0f);
}

TEST(Board, ActiveIsOldestFirst) {
  Board b;
  b.add(5, warning, {0, 0, 0}, 2.0f);
  b.add(9, info, {0, 0, 0}, 1.0f);
  b.add(3, info, {0, 0, 0}, 2.0f);
  const auto flags = b.active(3.0f);
  ASSERT_EQ(flags.size(), 3u);
  // Creation time decides first, so 9 leads. Senders 3 and 5 tie at 2 s, and the lower id goes
  // first although 5 was added earlier.
  EXPECT_EQ(flags[0].first, 9u);
  EXPECT_EQ(flags[1].first, 3u);
  EXPECT_EQ(flags[2].first, 5u);
}

TEST(Arrive, ChatLinesOfABurst) {
  Board b;
  chat::Chat c;
  std::map<uint64_t, float> lines;
  const glm::vec3 me{0, 0, 0};
  EXPECT_TRUE(pings::arrive(b, c, lines, 7, "Kestrel", warning, {10, 0, 0}, me, false, 1.0f));
  ASSERT_EQ(c.history.size(), 1u);
  EXPECT_EQ(c.history[0], (chat::Line{"Kestrel", "⚠ Warning, 10 m away", 1.0f, false,
                                      net::Channel::Team}));
  // With a notice after it, the burst's line is no longer the last one, so the repeats below must
  // find it again and rewrite it in place. It takes the newest kind, distance and count but keeps
  // its time of 1.0.
  c.push({"", "notice", 1.2f, true, std::nullopt});
  EXPECT_FALSE(pings::arrive(b, c, lines, 7, "Kestrel", warning, {0, 0, 12}, me, false, 1.5f));
  EXPECT_FALSE(pings::arrive(b, c, lines, 7, "Kestrel", info, {0, 0, 20}, me, false, 2.0f));
  ASSERT_EQ(c.history.size(), 2u);
  EXPECT_EQ(c.history[0].text, "Info here, 20 m away (×3)");
  EXPECT_EQ(c.history[0].time, 1.0f);
  // A repeat close by changes no line.
  EXPECT_FALSE(pings::arrive(b, c, lines, 7, "Kestrel", info, {0, 0, 21}, me, false, 2.2f));
  EXPECT_EQ(c.history[0].text, "Info here, 20 m away (×3)");
}

TEST(Arrive, LostBurstLineChangesNothing) {
  Board b;
  chat::Chat c;
  std::map<uint64_t, float> lines;
  pings::arrive(b, c, lines, 7, "?", info, {3, 0, 4}, {0, 0, 0}, true, 1.0f);
  EXPECT_EQ(c.history.back().text, "Info here, 5 m away");
  EXPECT_EQ(c.history.back().sender, "?");
  // A hundred more lines fill the history and push the burst's line out.
  for (int i = 0; i < 100; ++i) c.push({"", "x", 1.1f, true, std::nullopt});
  // Still the same burst, but its line is gone: the repeat must neither add a line nor overwrite a
  // stranger's.
  pings::arrive(b, c, lines, 7, "?", info, {30, 0, 4}, {0, 0, 0}, true, 1.5f);
  for (const chat::Line& l : c.history) EXPECT_EQ(l.text, "x");
}

}  // namespace
