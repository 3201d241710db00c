/*
 * Decides whether a frame is drawn and at what rate, and waits for its moment. A rate from
 * plan_frame() becomes a period through frame_period(), and pace() waits out the schedule and
 * returns the next target, which the caller passes in again for the following frame.
 */
#include "client/limiter.hpp"

#include <algorithm>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace client {

float millis(Duration d) {
  // Whole seconds and the rest are converted apart, so the fraction is turned into a float from a
  // small number. 1.5 s becomes 1 + 0.5, then 1500.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - whole;
  return (static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f) * 1000.0f;
}

void RecentTimes::push(float ms) {
  if (values_.size() >= capacity) values_.pop_front();
  values_.push_back(ms);
}

float RecentTimes::max() const {
  // Starting at 0 makes an empty list give 0.
  float worst = 0;
  for (float v : values_) worst = std::max(worst, v);
  return worst;
}

FramePlan plan_frame(bool capture_pending, bool hidden, bool focused, uint32_t fps_foreground,
                     uint32_t fps_background) {
  // A pending capture comes first, so it is drawn even while the window is hidden.
  if (capture_pending) return {.draw = true, .rate = std::nullopt};
  if (hidden) {
    // While hidden, 0 means 30 rather than no limit: 144 becomes 60, and 20 stays.
    const uint32_t rate = fps_background == 0 ? 30 : std::min<uint32_t>(fps_background, 60);
    return {.draw = false, .rate = rate};
  }
  const uint32_t rate = focused ? fps_foreground : fps_background;
  if (rate == 0) return {.draw = true, .rate = std::nullopt};
  return {.draw = true, .rate = rate};
}

// The rate must not be 0; plan_frame() gives none instead. 60 yields 16'666'666 ns.
Duration frame_period(uint32_t rate) { return Duration(1'000'000'000ull / rate); }

Instant frame_target(std::optional<Instant> next_frame, Instant now, Duration period) {
  // Up to one period late the schedule holds; beyond that it restarts from now, so missed frames
  // aren't made up in a burst. With a period of 10 ms and a target of 100, 108 keeps 100 but 115
  // starts at 115.
  if (next_frame && now <= *next_frame + period) return *next_frame;
  return now;
}

Paced pace(std::optional<Instant> next_frame, Duration period, WaitClock& clock) {
  using namespace std::chrono_literals;
  const Instant target = frame_target(next_frame, clock.now(), period);
  for (;;) {
    const Instant now = clock.now();
    if (now >= target) break;
    const Duration left = target - now;
    if (left > 1500us) {
      // Sleeping can overrun, so it stops 1 ms early and the loop spins through the rest.
      clock.sleep(left - 1ms);
    } else {
      clock.pause();
    }
  }
  // Counting from the target, not from now, keeps small delays from adding up.
  return {.next_frame = target + period, .late_ms = millis(clock.now() - target)};
}

namespace {

class SystemWaitClock final : public WaitClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep(Duration d) override { std::this_thread::sleep_for(d); }
  void pause() override {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

}  // namespace

WaitClock& system_wait_clock() {
  static SystemWaitClock clock;
  return clock;
}

}  // namespace client
