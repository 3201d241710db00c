#pragma once
// The frame limiter's timing rule and the short timing queues it fills.
//
// The rule is pure: which rate applies to the window's state, and how long to
// wait for a deadline on a clock that is passed in, so tests run it on a fake
// clock. The window loop supplies the real clock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace client {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Milliseconds of a duration, as (whole seconds + nanoseconds / 1e9) x 1000 in
// f32.
float millis(Duration d);

// The newest `capacity` timings in milliseconds, oldest first; appending to a
// full queue drops the oldest first.
class RecentTimes {
 public:
  static constexpr std::size_t capacity = 240;

  void push(float ms);
  const std::deque<float>& values() const { return values_; }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  float max() const;  // 0 when empty

 private:
  std::deque<float> values_;
};

// What the loop does after a batch of events.
struct FramePlan {
  bool draw = true;               // false: this frame only updates the game
  std::optional<uint32_t> rate;   // frames per second to pace to; none: no limit
};

// The rate for the window's state. A pending capture is never limited. A
// hidden window only updates, at fps_background capped to 60 (30 when it is
// 0); a visible one draws at fps_foreground while focused, else at
// fps_background, where 0 means no limit.
FramePlan plan_frame(bool capture_pending, bool hidden, bool focused, uint32_t fps_foreground,
                     uint32_t fps_background);

// 1 / rate seconds with nanosecond resolution; rate above 0.
Duration frame_period(uint32_t rate);

// The deadline to wait for: the previous one while the loop is at most one
// period behind it, else the present, so a stall restarts the pacing instead
// of rushing the frames that follow.
Instant frame_target(std::optional<Instant> next_frame, Instant now, Duration period);

// The clock the wait reads, sleeps on and spins on.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual Instant now() = 0;
  virtual void sleep(Duration d) = 0;
  virtual void pause() = 0;  // one spin, with the processor's pause hint
};

struct Paced {
  Instant next_frame;  // the deadline after this one
  float late_ms = 0;   // how late the wait ended after its target
};

// Waits for the frame deadline: sleeps until 1 ms before it while more than
// 1.5 ms remain (the system's sleep is coarse), then spins.
Paced pace(std::optional<Instant> next_frame, Duration period, WaitClock& clock);

// The steady clock, the system's sleep and the processor's pause hint.
WaitClock& system_wait_clock();

}  // namespace client
