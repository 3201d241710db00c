// Reads arbitrary bytes as netcode packets, three ways, chosen by the first
// byte:
//   0: the bytes are a datagram, read by both sides' packet readers (with a
//      replay window) and handed to a live server and client;
//   1: the bytes after a prefix byte are per-packet data, sealed properly
//      under a known key so the checks after opening see every shape;
//   2: the bytes are a stream of datagrams (2-byte length, then bytes) fed
//      to a server, to reach its handshake and slot states.
// Anything read must write back to the same bytes; nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/netcode_client.hpp"
#include "net/netcode_packet.hpp"
#include "net/netcode_server.hpp"
#include "net/protocol.hpp"

using namespace net;
using namespace net::netcode;

namespace {

constexpr double now = 1'700'000'000.0;
const Address server_at = Address::v4(127, 0, 0, 1, 5000);
const Address sender_at = Address::v4(127, 0, 0, 1, 6000);

Key fixed_key(uint8_t fill) {
  Key k;
  k.fill(fill);
  return k;
}

void check_round_trip(const ReadPacket& read, std::span<const uint8_t> bytes, const Key& key) {
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_packet(read.packet, read.sequence, protocol_id, key, out);
  // A reader takes padded sequence encodings; the writer uses the shortest,
  // so only same-length packets must match exactly.
  if (n > bytes.size()) std::abort();
  if (n == bytes.size() && !std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin())) {
    std::abort();
  }
}

void read_everywhere(std::span<const uint8_t> bytes) {
  const Key key = fixed_key(7);
  ReplayProtection replay;
  for (const Allowed& side : {Allowed::server(), Allowed::client()}) {
    if (auto read = read_packet(bytes, protocol_id, key, side, &replay)) check_round_trip(*read, bytes, key);
  }
  if (auto request = read_request_packet(bytes)) {
    std::array<uint8_t, max_packet_bytes> out{};
    if (write_request_packet(*request, out) != bytes.size()) std::abort();
    if (!std::equal(bytes.begin(), bytes.end(), out.begin())) std::abort();
  }
}

Server make_server(SimNetwork& net) {
  ServerConfig config;
  config.protocol_id = protocol_id;
  config.private_key = fixed_key(7);
  config.public_addresses = {server_at};
  config.max_clients = 2;
  return *Server::create(std::move(config), *net.bind(server_at), now);
}

void feed(SimNetwork& net, Server& server, Socket& sender, std::span<const uint8_t> datagram, double t) {
  (void)sender.send_to(server_at, datagram);
  net.set_time(t);
  server.update(t);
  while (server.next_event()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      read_everywhere(rest);
      SimNetwork net;
      Server server = make_server(net);
      auto sender = *net.bind(sender_at);
      feed(net, server, *sender, rest, now + 0.01);
      // A client talking to this address reads the same bytes as a server's.
      Client client(*net.bind(Address::v4(127, 0, 0, 1, 7000)));
      TokenRequest r;
      r.protocol_id = protocol_id;
      r.create_timestamp = static_cast<uint64_t>(now);
      r.expire_seconds = 3600;
      r.timeout_seconds = 10;
      r.server_addresses = {sender_at};
      client.connect(make_connect_token(r, fixed_key(7))->write(), now);
      (void)sender->send_to(client.local_address(), rest);
      net.set_time(now + 0.02);
      client.update(now + 0.02);
      break;
    }
    case 1: {
      if (rest.empty()) return 0;
      const uint8_t prefix = rest[0];
      const std::span<const uint8_t> plain = rest.subspan(1);
      if (plain.size() > max_payload_bytes + 8) return 0;
      const int seq_bytes = prefix >> 4;
      std::vector<uint8_t> packet{prefix};
      for (int i = 0; i < seq_bytes && i < 8; ++i) packet.push_back(static_cast<uint8_t>(i * 37));
      std::vector<uint8_t> ad = {'N', 'E', 'T', 'C', 'O', 'D', 'E', ' ', '1', '.', '0', '2', 0};
      for (int i = 0; i < 8; ++i) ad.push_back(static_cast<uint8_t>(protocol_id >> (8 * i)));
      ad.push_back(prefix);
      uint64_t sequence = 0;
      for (int i = 0; i < seq_bytes && i < 8; ++i) sequence |= uint64_t{packet[1 + static_cast<size_t>(i)]} << (8 * i);
      std::vector<uint8_t> sealed(plain.size() + mac_bytes);
      seal_ietf(plain, ad, sequence, fixed_key(7), sealed);
      packet.insert(packet.end(), sealed.begin(), sealed.end());
      read_everywhere(packet);
      break;
    }
    case 2: {
      SimNetwork net;
      Server server = make_server(net);
      auto sender = *net.bind(sender_at);
      double t = now;
      size_t at = 0;
      for (int n = 0; n < 64 && at + 2 <= rest.size(); ++n) {
        const size_t len = std::min<size_t>(rest[at] | rest[at + 1] << 8, rest.size() - at - 2);
        t += 0.5;
        feed(net, server, *sender, rest.subspan(at + 2, len), t);
        at += 2 + len;
      }
      break;
    }
  }
  return 0;
}
