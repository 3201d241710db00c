#pragma once

// How long the GPU spends on the water pass, from two GL_TIMESTAMP queries
// around it. A measurement is read back on a later frame, once the driver
// says it is available, so the timer never makes a frame wait; while one is in
// flight, frames with water record no new one.

#include <array>
#include <memory>
#include <optional>

namespace engine {

// The smoothed time: the first value is taken outright, each later one moves
// it 10 % of the way.
float smooth_gpu_ms(std::optional<float> old, float measured);

// Milliseconds between two timestamps in nanoseconds; a clock that ran
// backwards (t1 < t0) measures 0.
float gpu_interval_ms(unsigned long long t0, unsigned long long t1);

class GpuTimer {
 public:
  // A timer on the current GL context, or none when the driver counts no
  // timestamp bits.
  static std::unique_ptr<GpuTimer> create();

  ~GpuTimer();
  GpuTimer(const GpuTimer&) = delete;
  GpuTimer& operator=(const GpuTimer&) = delete;

  // Before the water pass: takes a finished measurement if one is waiting,
  // and says whether this frame may record timestamps (and, when it may,
  // records the first).
  bool begin();
  // After the water pass, only when begin() returned true.
  void end();

  // The smoothed water-pass time in milliseconds, absent until measured.
  std::optional<float> ms() const { return ms_; }

 private:
  GpuTimer() = default;

  std::array<unsigned, 2> queries_{};
  bool pending_ = false;
  std::optional<float> ms_;
};

}  // namespace engine
