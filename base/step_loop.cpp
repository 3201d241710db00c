#include "base/step_loop.hpp"

namespace base {

LoopPlan plan_next_step(uint64_t next, uint64_t now) {
  if (now >= next) {
    // Late or exactly on time: go again at once, unless so late that the
    // missed steps are better lost than replayed back to back.
    if (now - next > max_backlog_ns) next = now;
    return {next, 0, false};
  }
  const uint64_t wait = next - now;
  return {next, wait > sleep_margin_ns ? wait - early_wake_ns : 0, true};
}

void run_loop(const std::function<bool()>& step, const LoopClock& clock) {
  uint64_t next = clock.now();
  for (;;) {
    if (!step()) return;
    next += step_period_ns;
    const LoopPlan plan = plan_next_step(next, clock.now());
    next = plan.next;
    if (plan.sleep_ns > 0) clock.sleep(plan.sleep_ns);
    if (plan.spin) {
      while (clock.now() < next) clock.pause();
    }
  }
}

}  // namespace base
