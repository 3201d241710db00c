// Feeds arbitrary packets to one end of the channel layer, as the secure
// connection would hand them over, with its clock moving and its answers
// flushed between them. The input is a list of packets, each a little-endian
// 16-bit length and that many bytes (the last one cut at the input's end).
// Nothing may crash, and the end's memory must stay within its limits.
#include "net/channels.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono_literals;
  // Small limits, so the fuzzer can reach them.
  net::ChannelLayerConfig config = net::link_config();
  for (auto& c : config.channels) c.memory_limit = 8 * net::slice_size;
  net::ChannelLink link(config);
  link.set_connected();

  std::span<const uint8_t> rest(data, size);
  while (rest.size() >= 2 && !link.is_disconnected()) {
    const size_t len = std::min<size_t>(rest[0] | size_t{rest[1]} << 8, rest.size() - 2);
    link.process(rest.subspan(2, len));
    rest = rest.subspan(2 + len);
    link.update(100ms);
    for (const auto& packet : link.flush()) {
      if (packet.size() > net::max_packet_payload) std::abort();
    }
    for (uint8_t ch = 0; ch < 3; ++ch) {
      if (link.receive_memory(ch) > config.channels[ch].memory_limit) std::abort();
    }
    while (link.receive(rest.size() % 3 == 0 ? 0 : 2)) {
    }
  }
  return 0;
}
