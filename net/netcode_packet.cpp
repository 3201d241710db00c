/*
 * Turns packets into datagrams and back. Connection requests travel unsealed in a fixed layout
 * with their own writer and reader; the other types go through `seal_packet` as a prefix byte, a
 * shortened sequence number and sealed data. `read_packet` reverses that: it checks the outer
 * shape with `peek_sealed_packet`, consults the replay window, opens the data and only then parses
 * it by type. Both directions build the same associated data from the protocol id and prefix, so
 * the two sides must agree on them exactly.
 */
#include "net/netcode_packet.hpp"

#include <cassert>

#include "net/netcode_bytes.hpp"

namespace net::netcode {
namespace {

constexpr size_t associated_bytes = 13 + 8 + 1;

// Version info, protocol id and the prefix byte: sealing them in means a
// packet cannot be moved to another protocol or have its type changed.
std::array<uint8_t, associated_bytes> packet_associated_data(uint64_t protocol_id, uint8_t prefix) {
  std::array<uint8_t, associated_bytes> ad{};
  ByteWriter w(ad);
  w.bytes(version_info);
  w.u64(protocol_id);
  w.u8(prefix);
  return ad;
}

// The plain per-packet data of a sealed packet type, into `out`; its size.
size_t write_packet_data(const Packet& packet, std::span<uint8_t> out) {
  ByteWriter w(out);
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ChallengePacket> || std::is_same_v<T, ResponsePacket>) {
          w.u64(p.token_sequence);
          w.bytes(p.token);
        } else if constexpr (std::is_same_v<T, KeepAlivePacket>) {
          w.u32(p.client_index);
          w.u32(p.max_clients);
        } else if constexpr (std::is_same_v<T, PayloadPacket>) {
          assert(!p.data.empty() && p.data.size() <= max_payload_bytes);
          w.bytes(p.data);
        } else if constexpr (std::is_same_v<T, RequestPacket>) {
          assert(!"connection requests are not sealed");
        }
      },
      packet);
  return w.position();
}

// Builds the packet of `type` from its opened data, or nothing when the data
// has the wrong size for the type.
std::optional<Packet> read_packet_data(PacketType type, std::span<const uint8_t> data) {
  // Each case checks the size before reading, so the reader cannot run short and `r.ok()` need not
  // be asked.
  ByteReader r(data);
  switch (type) {
    case PacketType::ConnectionDenied:
      if (!data.empty()) return std::nullopt;
      return DeniedPacket{};
    case PacketType::ConnectionChallenge:
    case PacketType::ConnectionResponse: {
      if (data.size() != challenge_data_bytes) return std::nullopt;
      const uint64_t sequence = r.u64();
      SealedChallengeToken token{};
      r.bytes(token);
      if (type == PacketType::ConnectionChallenge) return ChallengePacket{sequence, token};
      return ResponsePacket{sequence, token};
    }
    case PacketType::ConnectionKeepAlive: {
      if (data.size() != keep_alive_data_bytes) return std::nullopt;
      KeepAlivePacket p;
      p.client_index = r.u32();
      p.max_clients = r.u32();
      return p;
    }
    case PacketType::ConnectionPayload:
      if (data.empty() || data.size() > max_payload_bytes) return std::nullopt;
      return PayloadPacket{std::vector<uint8_t>(data.begin(), data.end())};
    case PacketType::ConnectionDisconnect:
      if (!data.empty()) return std::nullopt;
      return DisconnectPacket{};
    case PacketType::ConnectionRequest:
      break;
  }
  return std::nullopt;
}

// The handshake's denied, challenge and response packets are left out, so `read_packet` neither
// checks nor records their sequences.
bool replay_protected(PacketType t) {
  return t == PacketType::ConnectionKeepAlive || t == PacketType::ConnectionPayload ||
         t == PacketType::ConnectionDisconnect;
}

}  // namespace

// Relies on the variant listing its alternatives in the order of the `PacketType` values;
// reordering either one alone would mislabel packets.
PacketType packet_type(const Packet& packet) { return static_cast<PacketType>(packet.index()); }

RequestPacket request_packet(const ConnectToken& token) {
  return RequestPacket{token.protocol_id, token.expire_timestamp, token.nonce, token.private_data};
}

// The fewest bytes that hold the number, but at least one: 0 and 255 take 1, 256 takes 2. Stopping
// at 8 also keeps the shift below 64 bits, where it would be undefined.
int sequence_bytes(uint64_t sequence) {
  int n = 1;
  while (n < 8 && (sequence >> (8 * n)) != 0) ++n;
  return n;
}

// --- Writing -------------------------------------------------------------------

size_t write_request_packet(const RequestPacket& packet, std::span<uint8_t, max_packet_bytes> out) {
  ByteWriter w(out);
  // A zero prefix marks a request. No sealed packet can start with it, as its upper four bits hold
  // a byte count of at least 1.
  w.u8(0);
  w.bytes(version_info);
  w.u64(packet.protocol_id);
  w.u64(packet.expire_timestamp);
  w.bytes(packet.nonce);
  w.bytes(packet.private_data);
  assert(w.position() == request_packet_bytes);
  return w.position();
}

namespace {

// Prefix byte, sequence bytes, then `plain` sealed under the packet's
// associated data: every sealed packet ends this way.
size_t seal_packet(PacketType type, std::span<const uint8_t> plain, uint64_t sequence,
                   uint64_t protocol_id, const Key& key, std::span<uint8_t, max_packet_bytes> out) {
  const int seq_bytes = sequence_bytes(sequence);
  // Count in the upper four bits, type in the lower: 3 sequence bytes and type number 5 give 0x35.
  const auto prefix = static_cast<uint8_t>(seq_bytes << 4 | static_cast<int>(type));
  ByteWriter w(out);
  w.u8(prefix);
  for (int i = 0; i < seq_bytes; ++i) w.u8(static_cast<uint8_t>(sequence >> (8 * i)));
  const size_t header = w.position();
  const auto ad = packet_associated_data(protocol_id, prefix);
  seal_ietf(plain, ad, sequence, key, out.subspan(header, plain.size() + mac_bytes));
  // A 100-byte payload with sequence 300 takes 1 + 2 + 100 + 16 = 119 bytes.
  return header + plain.size() + mac_bytes;
}

}  // namespace

size_t write_packet(const Packet& packet, uint64_t sequence, uint64_t protocol_id,
                    const Key& key, std::span<uint8_t, max_packet_bytes> out) {
  assert(packet_type(packet) != PacketType::ConnectionRequest);
  std::array<uint8_t, max_payload_bytes> plain{};
  const size_t plain_size = write_packet_data(packet, plain);
  return seal_packet(packet_type(packet), std::span<const uint8_t>(plain.data(), plain_size), sequence,
                     protocol_id, key, out);
}

// Gives the same bytes as `write_packet` with a `PayloadPacket`, but seals straight from the
// caller's span without first copying into a vector.
size_t write_payload_packet(std::span<const uint8_t> payload, uint64_t sequence, uint64_t protocol_id,
                            const Key& key, std::span<uint8_t, max_packet_bytes> out) {
  assert(!payload.empty() && payload.size() <= max_payload_bytes);
  return seal_packet(PacketType::ConnectionPayload, payload, sequence, protocol_id, key, out);
}

// --- Reading -------------------------------------------------------------------

Allowed Allowed::server() {
  Allowed a;
  for (PacketType t : {PacketType::ConnectionRequest, PacketType::ConnectionResponse,
                       PacketType::ConnectionKeepAlive, PacketType::ConnectionPayload,
                       PacketType::ConnectionDisconnect}) {
    a.types[static_cast<size_t>(t)] = true;
  }
  return a;
}

Allowed Allowed::client() {
  Allowed a;
  for (PacketType t : {PacketType::ConnectionDenied, PacketType::ConnectionChallenge,
                       PacketType::ConnectionKeepAlive, PacketType::ConnectionPayload,
                       PacketType::ConnectionDisconnect}) {
    a.types[static_cast<size_t>(t)] = true;
  }
  return a;
}

// Checks only the layout and version, and decrypts nothing: `private_data` is copied out as it
// arrived, and judging the protocol id and expiry is left to the caller.
std::optional<RequestPacket> read_request_packet(std::span<const uint8_t> bytes) {
  if (bytes.size() != request_packet_bytes) return std::nullopt;
  ByteReader r(bytes);
  if (r.u8() != 0) return std::nullopt;
  std::array<uint8_t, 13> version{};
  r.bytes(version);
  if (version != version_info) return std::nullopt;
  RequestPacket p;
  p.protocol_id = r.u64();
  p.expire_timestamp = r.u64();
  r.bytes(p.nonce);
  r.bytes(p.private_data);
  if (!r.ok()) return std::nullopt;
  return p;
}

// Judges a datagram by its prefix and length alone, without a key. Prefix 0x25 means type number 5
// with 2 sequence bytes, so at least 1 + 2 + 16 = 19 bytes are needed.
std::optional<PacketType> peek_sealed_packet(std::span<const uint8_t> bytes, const Allowed& allowed) {
  if (bytes.size() < min_sealed_packet_bytes) return std::nullopt;
  const uint8_t prefix = bytes[0];
  const int type = prefix & 0x0F;
  if (type >= packet_type_count) return std::nullopt;
  // Type 0 with sequence bits set is no request (those have a zero prefix
  // byte) and no sealed type either.
  if (type == static_cast<int>(PacketType::ConnectionRequest)) return std::nullopt;
  if (!allowed[static_cast<PacketType>(type)]) return std::nullopt;
  const int seq_bytes = prefix >> 4;
  // Eight bytes fill the 64-bit sequence; a larger count would make `read_packet` shift out of
  // range.
  if (seq_bytes < 1 || seq_bytes > 8) return std::nullopt;
  if (bytes.size() < 1 + static_cast<size_t>(seq_bytes) + mac_bytes) return std::nullopt;
  return static_cast<PacketType>(type);
}

std::optional<ReadPacket> read_packet(std::span<const uint8_t> bytes, uint64_t protocol_id,
                                      const Key& key, const Allowed& allowed,
                                      ReplayProtection* replay) {
  const auto type = peek_sealed_packet(bytes, allowed);
  if (!type) return std::nullopt;
  const uint8_t prefix = bytes[0];
  const int seq_bytes = prefix >> 4;
  uint64_t sequence = 0;
  for (int i = 0; i < seq_bytes; ++i) sequence |= uint64_t{bytes[1 + i]} << (8 * i);

  const bool protect = replay != nullptr && replay_protected(*type);
  // A cheap early exit that spares the decryption of repeats; the window itself is not changed
  // yet.
  if (protect && replay->already_received(sequence)) return std::nullopt;

  const auto sealed = bytes.subspan(1 + static_cast<size_t>(seq_bytes));
  // Room for the data of any datagram a socket delivers: a genuine packet of
  // the wrong size still opens and advances the replay window before its size
  // is judged, so its sequence is spent like any other. Longer input cannot
  // have come off a socket. Left uninitialised: only the opened bytes are read.
  std::array<uint8_t, max_datagram_bytes> plain;
  // The subtraction cannot wrap, because `peek_sealed_packet` has made sure that a whole tag
  // follows the sequence bytes.
  if (sealed.size() - mac_bytes > plain.size()) return std::nullopt;
  const auto ad = packet_associated_data(protocol_id, prefix);
  if (!open_ietf(sealed, ad, sequence, key, plain)) return std::nullopt;
  // Must wait until the tag has verified: otherwise a bogus datagram with a huge sequence could
  // push the window ahead and make genuine packets look old.
  if (protect) replay->advance(sequence);

  // The opened size is the sealed size less the tag; the rest of `plain` is uninitialised and must
  // stay out of the span.
  auto packet = read_packet_data(*type, std::span<const uint8_t>(plain.data(), sealed.size() - mac_bytes));
  if (!packet) return std::nullopt;
  return ReadPacket{sequence, std::move(*packet)};
}

}  // namespace net::netcode
