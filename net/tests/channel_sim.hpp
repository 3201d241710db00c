#pragma once
// Test support: a one-way simulated link with latency, jitter, loss and
// duplicates on simulated time, and numbered messages whose bytes can be
// rebuilt from their number, so a receiver can check every byte.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "net/channels.hpp"

namespace net::test {

using namespace std::chrono_literals;

struct LinkConditions {
  Duration latency{};
  Duration jitter{};   // each packet's delay is latency plus or minus up to this
  double loss = 0.0;   // share of packets dropped
  double duplicates = 0.0;  // share of packets that arrive twice
};

inline const LinkConditions bad_link{250ms, 250ms, 0.05, 0.10};
inline const LinkConditions soak_link{250ms, 250ms, 0.25, 0.25};

class LossyPipe {
 public:
  LossyPipe(LinkConditions c, uint64_t seed) : c_(c), rng_(seed) {}

  void send(Duration now, const Bytes& packet) {
    ++sent_;
    sent_bytes_ += packet.size();
    if (chance(c_.loss)) return;
    const int copies = chance(c_.duplicates) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      std::uniform_int_distribution<int64_t> jitter(-c_.jitter.count(), c_.jitter.count());
      const Duration delay = std::max(Duration::zero(), c_.latency + Duration(jitter(rng_)));
      flight_.emplace(now + delay, packet);
    }
  }

  // Packets whose time has come, in arrival order.
  std::vector<Bytes> arrived(Duration now) {
    std::vector<Bytes> out;
    auto end = flight_.upper_bound(now);
    for (auto it = flight_.begin(); it != end; ++it) out.push_back(std::move(it->second));
    flight_.erase(flight_.begin(), end);
    return out;
  }

  size_t sent() const { return sent_; }
  size_t sent_bytes() const { return sent_bytes_; }

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

  LinkConditions c_;
  std::mt19937_64 rng_;
  std::multimap<Duration, Bytes> flight_;
  size_t sent_ = 0;
  size_t sent_bytes_ = 0;
};

// A message numbered n of the given size: the number in its first 8 bytes
// (when it has room), the rest a pattern that depends on n and the position.
inline Bytes numbered_message(uint64_t n, size_t size) {
  Bytes m(size);
  for (size_t i = 0; i < size; ++i) {
    m[i] = i < 8 ? static_cast<uint8_t>(n >> (8 * i)) : static_cast<uint8_t>((n * 131 + i * 7 + (i >> 8)) & 0xFF);
  }
  return m;
}

inline std::optional<uint64_t> message_number(const Bytes& m) {
  if (m.size() < 8) return std::nullopt;
  uint64_t n = 0;
  for (size_t i = 0; i < 8; ++i) n |= uint64_t{m[i]} << (8 * i);
  return n;
}

}  // namespace net::test
