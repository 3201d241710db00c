// The replay window: duplicates, late and reordered packets, sequences beyond
// the window, and values near the largest 64-bit number.
#include <gtest/gtest.h>

#include "net/netcode_replay.hpp"

namespace net::netcode {
namespace {

constexpr uint64_t w = ReplayProtection::window;

// Accepts a sequence the way a reader does: test, then record.
bool accept(ReplayProtection& r, uint64_t s) {
  if (r.already_received(s)) return false;
  r.advance(s);
  return true;
}

TEST(Replay, EachSequenceIsAcceptedOnceInAnyOrder) {
  ReplayProtection r;
  for (uint64_t s : {0, 3, 1, 2, 7, 5}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(accept(r, s));
    EXPECT_FALSE(accept(r, s));
  }
  EXPECT_TRUE(accept(r, 4));
  EXPECT_TRUE(accept(r, 6));
  EXPECT_EQ(r.most_recent(), 7u);
}

TEST(Replay, OlderThanTheWindowIsRefusedEvenIfNeverSeen) {
  ReplayProtection r;
  EXPECT_TRUE(accept(r, 1000));
  EXPECT_TRUE(accept(r, 1000 - w + 1));  // the oldest still inside
  EXPECT_FALSE(accept(r, 1000 - w));
  EXPECT_FALSE(accept(r, 0));
  // A jump far ahead is fine and moves the window.
  EXPECT_TRUE(accept(r, 1'000'000));
  EXPECT_FALSE(accept(r, 1001));
  EXPECT_TRUE(accept(r, 1'000'000 - 1));
}

TEST(Replay, ASlotReusedByANewerSequenceStillRefusesTheOldOne) {
  ReplayProtection r;
  EXPECT_TRUE(accept(r, 5));
  EXPECT_TRUE(accept(r, 5 + w));  // same slot
  EXPECT_FALSE(accept(r, 5));
  EXPECT_FALSE(accept(r, 5 + w));
  EXPECT_TRUE(accept(r, 6));  // the oldest inside the window
}

// A naive "sequence + window <= most recent" wraps for sequences near the top
// and would throw away perfectly new packets; these must pass.
TEST(Replay, SequencesNearTheLargestValueWork) {
  ReplayProtection r;
  const uint64_t top = UINT64_MAX;
  EXPECT_TRUE(accept(r, top - 10));
  EXPECT_TRUE(accept(r, top - 5));
  EXPECT_TRUE(accept(r, top - 7));
  EXPECT_FALSE(accept(r, top - 7));
  EXPECT_TRUE(accept(r, top));
  EXPECT_FALSE(accept(r, top));
  EXPECT_TRUE(accept(r, top - w + 1));
  EXPECT_FALSE(accept(r, top - w));
  EXPECT_EQ(r.most_recent(), top);
  // A fresh window also takes the top value first.
  ReplayProtection fresh;
  EXPECT_TRUE(accept(fresh, top));
  EXPECT_FALSE(accept(fresh, top));
  EXPECT_FALSE(accept(fresh, 0));
}

TEST(Replay, ResetForgetsEverything) {
  ReplayProtection r;
  EXPECT_TRUE(accept(r, 3000));
  r.reset();
  EXPECT_TRUE(accept(r, 3000));
  r.reset();
  EXPECT_TRUE(accept(r, 0));
}

}  // namespace
}  // namespace net::netcode
