/*
 * Checks frame pacing against a simulated clock, so no test really waits and the times come out
 * the same on each run. The plan tests go from window state to a rate, and the period test from a
 * rate to a duration. The pacing tests hand a deadline and a period to `pace`, then compare the
 * sleeps it asked for, the clock's reading and the returned `next_frame`. That value is the
 * deadline for the following call, which is how one late frame can affect the next.
 */
#include "client/limiter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace client {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when the limiter sleeps or spins. Sleeps overshoot
// by a fixed amount, as the system's do.
class FakeClock final : public WaitClock {
 public:
  // The default overshoot stays under the 1 ms left for spinning: a 9 ms sleep towards a 10 ms
  // deadline ends at 9.3 ms, and 70 pauses of 10 us cover the rest.
  explicit FakeClock(Duration oversleep = 300us) : oversleep_(oversleep) {}
  Instant now() override { return now_; }
  // Records the duration asked for, without the overshoot, so that tests compare the limiter's
  // request and not the time that passed.
  void sleep(Duration d) override {
    sleeps.push_back(d);
    now_ += d + oversleep_;
  }
  // Has to move the time: a loop that spins until `now()` reaches the deadline would otherwise
  // never end.
  void pause() override {
    ++pauses;
    now_ += 10us;
  }
  void advance(Duration d) { now_ += d; }

  std::vector<Duration> sleeps;
  int pauses = 0;

 private:
  Instant now_{};
  Duration oversleep_;
};

TEST(FramePlan, RateFollowsTheWindowState) {
  struct Case {
    const char* name;
    bool capture, hidden, focused;
    uint32_t fg, bg;
    bool draw;
    std::optional<uint32_t> rate;
  };
  // A configured 0 means no limit, expected as nullopt, except in a hidden window, where it
  // becomes 30. Hidden windows are also capped, 200 giving 60, while 45 passes unchanged.
  const Case cases[] = {
      {"focused, defaults", false, false, true, 200, 30, true, 200},
      {"focused without limit", false, false, true, 0, 30, true, std::nullopt},
      {"unfocused uses the background rate", false, false, false, 200, 30, true, 30},
      {"unfocused without limit", false, false, false, 200, 0, true, std::nullopt},
      {"hidden with background 0 updates at 30", false, true, true, 200, 0, false, 30},
      {"hidden with background 200 updates at 60", false, true, false, 200, 200, false, 60},
      {"hidden with background 45", false, true, true, 200, 45, false, 45},
      {"a pending capture is never limited", true, false, true, 200, 30, true, std::nullopt},
      {"a pending capture draws even hidden", true, true, false, 200, 30, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FramePlan plan = plan_frame(c.capture, c.hidden, c.focused, c.fg, c.bg);
    EXPECT_EQ(plan.draw, c.draw);
    EXPECT_EQ(plan.rate, c.rate);
  }
}

TEST(FramePlan, PeriodHasNanosecondResolution) {
  EXPECT_EQ(frame_period(200), 5ms);
  // 1,000,000,000 / 60 is 16,666,666.67; the fraction is cut off, not rounded up.
  EXPECT_EQ(frame_period(60), Duration(16'666'666));
  EXPECT_EQ(frame_period(1), 1s);
}

TEST(Pace, WaitsForTheDeadline) {
  struct Case {
    const char* name;
    std::optional<Duration> deadline;  // relative to the clock's start
    Duration behind;                   // how far the clock moves before pacing
    std::vector<Duration> sleeps;
    bool spins;
    Duration target;  // where the wait was aimed
  };
  const Duration period = 5ms;
  // The limit for keeping an old deadline is one period, inclusive. At 15 ms a 10 ms deadline is
  // exactly 5 ms late and stays the target; at 40 ms it is 30 ms late, so the target becomes 40 ms
  // and the next frame is due at 45 ms.
  const Case cases[] = {
      {"no deadline yet: starts from the present", std::nullopt, 0ms, {}, false, 0ms},
      {"10 ms ahead: one sleep to 1 ms before, then spin", 10ms, 0ms, {9ms}, true, 10ms},
      {"1.5 ms ahead: spins only", 1500us, 0ms, {}, true, 1500us},
      {"2 ms ahead: sleeps 1 ms first", 2ms, 0ms, {1ms}, true, 2ms},
      {"a little late: no wait, aimed at the old deadline", 10ms, 12ms, {}, false, 10ms},
      {"one whole period late still keeps the deadline", 10ms, 15ms, {}, false, 10ms},
      {"a stall of more than a period restarts from the present", 10ms, 40ms, {}, false, 40ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    const Instant start = clock.now();
    clock.advance(c.behind);
    std::optional<Instant> deadline;
    if (c.deadline) deadline = start + *c.deadline;
    const Paced paced = pace(deadline, period, clock);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    EXPECT_EQ(clock.pauses > 0, c.spins);
    EXPECT_GE(clock.now(), start + c.target);
    EXPECT_EQ(paced.next_frame, start + c.target + period);
    // Lateness counts from the target, not from the deadline passed in: 2 ms for the case at 12
    // ms, but 0 after the stall, whose target is the present.
    EXPECT_FLOAT_EQ(paced.late_ms, millis(clock.now() - (start + c.target)));
  }
}

TEST(Pace, SpinningEndsWithinAPauseOfTheDeadline) {
  // Without overshoot the sleep ends at 6 ms, and 100 pauses lead to 7 ms.
  FakeClock clock(0us);
  const Instant deadline = clock.now() + 7ms;
  const Paced paced = pace(deadline, 5ms, clock);
  EXPECT_GE(clock.now(), deadline);
  EXPECT_LE(clock.now(), deadline + 10us);
  // One pause is 0.01 ms; the extra 0.001 leaves room for float rounding.
  EXPECT_LE(paced.late_ms, 0.011f);
}

TEST(Pace, StallDoesNotRushTheNextFrame) {
  FakeClock clock(0us);
  std::optional<Instant> next = clock.now();
  const Duration period = 5ms;
  // The deadline is the present, so this call doesn't wait and gives 5 ms. The stall then puts the
  // clock at 50 ms, 45 ms past it.
  next = pace(next, period, clock).next_frame;
  clock.advance(50ms);  // a dragged window
  const Instant after_stall = clock.now();
  const Paced stalled = pace(next, period, clock);
  EXPECT_EQ(stalled.next_frame, after_stall + period);
  // The frame after the stall waits a whole period again.
  const Paced following = pace(stalled.next_frame, period, clock);
  EXPECT_GE(clock.now(), after_stall + period);
  // Follows from 50 + 5 + 5 = 60 ms. Counting on from the missed deadline instead would leave a
  // run of frames already due, drawn without any wait.
  EXPECT_EQ(following.next_frame, after_stall + 2 * period);
}

TEST(Millis, WholeSecondsAndNanoseconds) {
  EXPECT_FLOAT_EQ(millis(1500us), 1.5f);
  EXPECT_FLOAT_EQ(millis(2s + 250ms), 2250.0f);
  EXPECT_FLOAT_EQ(millis(0ns), 0.0f);
}

TEST(RecentTimes, KeepsTheNewest240) {
  RecentTimes times;
  EXPECT_EQ(times.max(), 0.0f);
  // Pushes 0 to 299; the first 60 drop out, so the oldest value left is 60.
  for (int i = 0; i < 300; ++i) times.push(static_cast<float>(i));
  ASSERT_EQ(times.size(), 240u);
  EXPECT_EQ(times.values().front(), 60.0f);
  EXPECT_EQ(times.values().back(), 299.0f);
  EXPECT_EQ(times.max(), 299.0f);
}

}  // namespace
}  // namespace client
