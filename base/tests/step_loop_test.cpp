#include "base/step_loop.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using base::step_period_ns;

// A simulated clock: steps cost what the script says, sleeps and pauses
// advance time exactly.
struct FakeTime {
  uint64_t t = 1'000'000'000;
  std::vector<uint64_t> step_starts;
};

std::vector<uint64_t> run(const std::vector<uint64_t>& step_costs, size_t steps) {
  FakeTime ft;
  base::LoopClock clock{
      [&] { return ft.t; },
      [&](uint64_t ns) { ft.t += ns; },
      [&] { ft.t += 1000; },
  };
  base::run_loop(
      [&] {
        ft.step_starts.push_back(ft.t);
        const size_t i = ft.step_starts.size() - 1;
        ft.t += i < step_costs.size() ? step_costs[i] : 100'000;
        return ft.step_starts.size() < steps;
      },
      clock);
  return ft.step_starts;
}

TEST(StepLoop, PlanRules) {
  const struct {
    uint64_t next, now;
    base::LoopPlan plan;
  } cases[] = {
      {1000, 1000, {1000, 0, false}},                       // exactly on time: go
      {1000, 1000 + 250'000'000, {1000, 0, false}},         // 250 ms late: catch up
      {1000, 1000 + 250'000'001, {1000 + 250'000'001, 0, false}},  // beyond: drop backlog
      {10'000'000, 10'000'000 - 2'000'000, {10'000'000, 0, true}},  // 2 ms ahead: spin only
      {10'000'000, 10'000'000 - 2'000'001, {10'000'000, 1'000'001, true}},
  };
  for (const auto& c : cases) {
    const auto p = base::plan_next_step(c.next, c.now);
    EXPECT_EQ(p.next, c.plan.next);
    EXPECT_EQ(p.sleep_ns, c.plan.sleep_ns);
    EXPECT_EQ(p.spin, c.plan.spin);
  }
}

TEST(StepLoop, StepsStartOnFixedDeadlines) {
  const auto starts = run({}, 120);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i], starts[0] + i * step_period_ns);
    EXPECT_LT(starts[i], starts[0] + i * step_period_ns + 2000);
  }
}

TEST(StepLoop, ASlowStepIsFollowedByCatchUpSteps) {
  // Step 1 takes 100 ms: the next few run back to back, then the rate holds.
  const auto starts = run({100'000, 100'000'000}, 70);
  int back_to_back = 0;
  for (size_t i = 2; i < 10; ++i) {
    if (starts[i] - starts[i - 1] < step_period_ns / 2) ++back_to_back;
  }
  EXPECT_GE(back_to_back, 4);
  EXPECT_LE(back_to_back, 6);
  // Deadlines never moved: step 61 starts one second after step 1's deadline.
  EXPECT_GE(starts[61], starts[0] + 61 * step_period_ns);
  EXPECT_LT(starts[61], starts[0] + 61 * step_period_ns + 2000);
}

TEST(StepLoop, ALongStallDropsTheBacklog) {
  const auto starts = run({100'000, 1'000'000'000}, 10);
  // After the stall: one step at once, then the normal period again.
  EXPECT_LT(starts[2] - starts[1], 1'000'000'000 + 200'000);
  EXPECT_GE(starts[3] - starts[2], step_period_ns - 200'000);
  EXPECT_LT(starts[3] - starts[2], step_period_ns + 200'000);
}

}  // namespace
