// What the server's links hold of the packets they sent, in a match of bots
// over the simulated network: a packet's record lasts only until it is
// judged, so a long match holds what a short one holds. (The ten-minute,
// 50-player run is the server benchmark's BM_LinkRecords.)

#include <gtest/gtest.h>

#include "tools/bot_match.hpp"

namespace {

using bots::BotMatch;

constexpr uint64_t steps_per_second = 60;

// Ten bots on a link that loses and doubles a few packets, for two minutes:
// past 75 s a link's records are those of its last second of packets (about
// one a step) and those it counted lost among its last 4096 (about 70 s of
// packets), and their bytes stay where they were.
TEST(LinkRecords, TwoMinutesOfAMatchHoldWhatSeventyFiveSecondsHold) {
  BotMatch match(10);
  match.network().set_settings({0.040, 0.020, 0.05, 0.02});
  ASSERT_TRUE(match.join_all());
  while (match.server().steps() < 75 * steps_per_second) match.step();
  const BotMatch::LinkRecords early = match.server_link_records();
  ASSERT_EQ(early.links, 10u);
  BotMatch::LinkRecords most = early;
  while (match.server().steps() < 120 * steps_per_second) {
    match.step();
    if (match.server().steps() % steps_per_second != 0) continue;
    const BotMatch::LinkRecords now = match.server_link_records();
    most.most_pending = std::max(most.most_pending, now.most_pending);
    most.lost = std::max(most.lost, now.lost);
    most.bytes = std::max(most.bytes, now.bytes);
  }
  const BotMatch::LinkRecords late = match.server_link_records();
  ASSERT_EQ(late.links, 10u);
  EXPECT_LE(most.most_pending, 2 * steps_per_second);
  // A twentieth of ten links' last 4096 packets, with room to spare.
  EXPECT_LE(most.lost, 10 * 4096u / 10);
  EXPECT_LE(most.bytes, early.bytes + 10 * 8 * 1024);
  EXPECT_LE(late.bytes, 10 * 24 * 1024u);
}

}  // namespace
