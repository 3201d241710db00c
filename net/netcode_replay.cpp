#include "net/netcode_replay.hpp"

namespace net::netcode {

bool ReplayProtection::already_received(uint64_t sequence) const {
  // Written as a subtraction from the most recent so that sequences near the
  // largest 64-bit value cannot wrap around and pass for old ones.
  if (most_recent_ >= window && sequence <= most_recent_ - window) return true;
  const size_t slot = sequence % window;
  if (!filled_[slot]) return false;
  return received_[slot] >= sequence;
}

void ReplayProtection::advance(uint64_t sequence) {
  if (sequence > most_recent_) most_recent_ = sequence;
  const size_t slot = sequence % window;
  if (!filled_[slot] || received_[slot] < sequence) {
    received_[slot] = sequence;
    filled_[slot] = true;
  }
}

void ReplayProtection::reset() {
  most_recent_ = 0;
  received_.fill(0);
  filled_.reset();
}

}  // namespace net::netcode
