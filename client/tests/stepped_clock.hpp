#pragma once
// A frame clock the test steps itself: the game's frames take the time the
// test gives them, however fast or slowly the machine draws them.

#include <chrono>

#include "client/limiter.hpp"

namespace client_test {

class SteppedClock final : public client::WaitClock {
 public:
  client::Instant now() override { return at; }
  // The frame limiter's waits end at once, the time having passed.
  void sleep(client::Duration d) override { at += d; }
  void pause() override { at += std::chrono::microseconds(100); }

  client::Instant at = std::chrono::steady_clock::now();
};

}  // namespace client_test
