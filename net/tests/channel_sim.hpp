#pragma once
// Test support: one direction of a simulated link on simulated time, for two
// channel ends paired without sockets (the datagrams' fates drawn as the
// simulated network draws them), and numbered messages whose bytes can be
// rebuilt from their number, so a receiver can check every byte.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "net/channels.hpp"
#include "net/socket.hpp"

namespace net::test {

using namespace std::chrono_literals;

// 250 ms each way, give or take 250 ms (so packets overtake each other).
inline const LinkSettings bad_link{0.25, 0.25, 0.05, 0.10};
inline const LinkSettings soak_link{0.25, 0.25, 0.25, 0.25};

class LossyPipe {
 public:
  LossyPipe(LinkSettings settings, uint64_t seed) : fate_(settings, seed) {}

  void send(Duration now, const Bytes& packet) {
    ++sent_;
    sent_bytes_ += packet.size();
    const LinkFate::Copies copies = fate_.next();
    for (int i = 0; i < copies.count; ++i) {
      const auto delay = std::chrono::round<Duration>(std::chrono::duration<double>(copies.delay[i]));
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
  LinkFate fate_;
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
