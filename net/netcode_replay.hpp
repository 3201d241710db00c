#pragma once
// Replay protection: a recorded packet played back later is ignored.
//
// A packet is refused when its sequence number lies `window` or more below
// the most recent one received, or when it was received already: the window's
// 256 entries hold the most recent sequence and the 255 before it, a few
// seconds of packets at game rates.

#include <array>
#include <bitset>
#include <cstdint>

namespace net::netcode {

class ReplayProtection {
 public:
  static constexpr uint64_t window = 256;

  // True when a packet with this sequence must be ignored. Checked before the
  // packet is opened.
  bool already_received(uint64_t sequence) const;
  // Records a sequence whose packet opened. Call only after opening succeeded,
  // so forged packets cannot move the window.
  void advance(uint64_t sequence);
  void reset();

  uint64_t most_recent() const { return most_recent_; }

 private:
  uint64_t most_recent_ = 0;
  // Slot i holds the newest received sequence congruent to i mod window.
  std::array<uint64_t, window> received_{};
  std::bitset<window> filled_;
};

}  // namespace net::netcode
