#pragma once
// What the two ends of the link share: the connect token's settings, the
// channel each message travels on, and how received messages are taken. The
// client end is connection.hpp, the server end listener.hpp; neither
// includes the other.

#include <cstdint>
#include <vector>

#include "base/wire.hpp"
#include "net/channels.hpp"
#include "net/messages.hpp"

namespace net {

// Connect token settings.
inline constexpr uint64_t token_expiry_seconds = 3600;
inline constexpr int32_t connection_timeout_seconds = 10;

// The one rule for the channel of a message: the reliable ordered channel
// for what must arrive, the unreliable one for what the next message
// replaces (inputs, snapshots).
inline uint8_t channel_for(bool reliable) {
  return reliable ? channel_reliable_ordered : channel_unreliable;
}

// Every message waiting on the reliable ordered channel in arrival order, then
// every one on the unreliable channel, decoded with Msg::decode; a message
// that does not decode is skipped. `take(channel)` gives the next waiting
// message's bytes. The reliable unordered channel is never read.
template <class Msg, class Take>
std::vector<Msg> decode_received(Take&& take) {
  std::vector<Msg> out;
  for (const uint8_t channel : {channel_reliable_ordered, channel_unreliable}) {
    while (auto bytes = take(channel)) {
      if (auto m = wire::decode<Msg>(*bytes)) out.push_back(std::move(*m));
    }
  }
  return out;
}

}  // namespace net
