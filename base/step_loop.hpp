#pragma once
// The fixed-rate loop: one step every period against a deadline that advances
// by the period, so a step's own duration doesn't slow the rate; a stall of
// more than 250 ms drops the backlog instead of replaying it.

#include <cstdint>
#include <functional>

namespace base {

// 1/60 s rounded up to whole nanoseconds.
inline constexpr uint64_t step_period_ns = 16'666'668;
inline constexpr uint64_t max_backlog_ns = 250'000'000;
inline constexpr uint64_t sleep_margin_ns = 2'000'000;
inline constexpr uint64_t early_wake_ns = 1'000'000;

// Decides what the loop does after a step. Pure, so the timing rules are
// testable without a clock.
struct LoopPlan {
  uint64_t next;      // the deadline of the next step
  uint64_t sleep_ns;  // sleep this long first (0: none)
  bool spin;          // then busy-wait until `next`
};
LoopPlan plan_next_step(uint64_t next, uint64_t now);

// Runs `step` forever (or until it returns false) at the fixed rate, with the
// clock and waits passed in.
struct LoopClock {
  std::function<uint64_t()> now;
  std::function<void(uint64_t)> sleep;
  std::function<void()> pause;
};
void run_loop(const std::function<bool()>& step, const LoopClock& clock);

}  // namespace base
