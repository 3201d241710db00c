#pragma once
// The seven packets of the secure connection and how they are written and
// read.
//
// The connection request travels in the clear (its private token is sealed
// under the connect key); every other packet is a prefix byte (packet type in
// the low 4 bits, count of sequence bytes in the high 4 bits), the sequence
// number in 1-8 bytes, low byte first, and the sealed per-packet data.
//
// Sections: packet records, writing, reading.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "net/netcode_crypto.hpp"
#include "net/netcode_replay.hpp"
#include "net/netcode_token.hpp"

namespace net::netcode {

enum class PacketType : uint8_t {
  ConnectionRequest = 0,
  ConnectionDenied = 1,
  ConnectionChallenge = 2,
  ConnectionResponse = 3,
  ConnectionKeepAlive = 4,
  ConnectionPayload = 5,
  ConnectionDisconnect = 6,
};
inline constexpr int packet_type_count = 7;

inline constexpr size_t request_packet_bytes = 1078;
inline constexpr size_t challenge_data_bytes = 8 + challenge_token_bytes;  // 308
inline constexpr size_t keep_alive_data_bytes = 8;
inline constexpr size_t max_payload_bytes = 1200;
// The largest packet: prefix, 8 sequence bytes, 1200 payload bytes, tag.
inline constexpr size_t max_packet_bytes = 1 + 8 + max_payload_bytes + mac_bytes;
// Below this no sealed packet can be valid.
inline constexpr size_t min_sealed_packet_bytes = 18;

// Requests, responses and keep-alives go out at 10 Hz.
inline constexpr double packet_send_interval = 0.1;
// Disconnect packets are sent several times over, since any one may be lost.
inline constexpr int disconnect_packet_count = 10;
// Received payloads waiting for the application, per client; the excess is
// dropped (the reliable layer above resends).
inline constexpr size_t receive_queue_limit = 1024;

// ---------------------------------------------------------------------------
// Packet records
// ---------------------------------------------------------------------------

struct RequestPacket {
  uint64_t protocol_id = 0;
  uint64_t expire_timestamp = 0;
  TokenNonce nonce{};
  SealedPrivateToken private_data{};
};
struct DeniedPacket {};
struct ChallengePacket {
  uint64_t token_sequence = 0;
  SealedChallengeToken token{};
};
struct ResponsePacket {
  uint64_t token_sequence = 0;
  SealedChallengeToken token{};
};
struct KeepAlivePacket {
  uint32_t client_index = 0;
  uint32_t max_clients = 0;
};
struct PayloadPacket {
  std::vector<uint8_t> data;  // 1 to 1200 bytes
};
struct DisconnectPacket {};

// In the order of PacketType.
using Packet = std::variant<RequestPacket, DeniedPacket, ChallengePacket, ResponsePacket,
                            KeepAlivePacket, PayloadPacket, DisconnectPacket>;

PacketType packet_type(const Packet& packet);

// The request a client sends for `token`.
RequestPacket request_packet(const ConnectToken& token);

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Writes a connection request (1078 bytes) into `out`; returns its size.
size_t write_request_packet(const RequestPacket& packet, std::span<uint8_t, max_packet_bytes> out);

// Writes any other packet, sealed with `key` under `sequence`; the associated
// data is version info, protocol id and the prefix byte. Returns its size.
// Asserts a payload of 1-1200 bytes and no RequestPacket.
size_t write_packet(const Packet& packet, uint64_t sequence, uint64_t protocol_id,
                    const Key& key, std::span<uint8_t, max_packet_bytes> out);
// The same bytes write_packet makes of PayloadPacket{payload}, sealed straight
// from the caller's bytes (1-1200), which are not copied first: every step
// sends one of these per packet to every client.
size_t write_payload_packet(std::span<const uint8_t> payload, uint64_t sequence, uint64_t protocol_id,
                            const Key& key, std::span<uint8_t, max_packet_bytes> out);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Which packet types a side reads: the server never reads challenges, the
// client never reads requests or responses.
struct Allowed {
  std::array<bool, packet_type_count> types{};
  static Allowed server();
  static Allowed client();
  bool operator[](PacketType t) const { return types[static_cast<size_t>(t)]; }
};

// The first fields of a connection request, checked for size (1078) and
// version info only; nothing is opened. Nothing when either check fails.
std::optional<RequestPacket> read_request_packet(std::span<const uint8_t> bytes);

struct ReadPacket {
  uint64_t sequence = 0;
  Packet packet;
};

// The prefix byte's packet type and sequence byte count checks, done before
// any key is looked up (the cheapest rejections first). Nothing when the
// packet is to be ignored: shorter than 18 bytes, a type of 7 or more or of 0
// (requests have their own reader), a type `allowed` leaves out, a sequence
// byte count outside 1-8, or fewer bytes than prefix, sequence and tag.
std::optional<PacketType> peek_sealed_packet(std::span<const uint8_t> bytes, const Allowed& allowed);

// Reads a sealed packet in the standard's order: the checks of
// `peek_sealed_packet`, then (for keep-alive, payload and disconnect, when
// `replay` is given) the replay test, opening with `key`, advancing the replay
// window, and the exact data size of the type (0, 308, 308, 8, 1-1200, 0).
// Nothing when any step rejects the packet.
std::optional<ReadPacket> read_packet(std::span<const uint8_t> bytes, uint64_t protocol_id,
                                      const Key& key, const Allowed& allowed,
                                      ReplayProtection* replay);

// Number of bytes needed for `sequence` with high zero bytes left out (1-8).
int sequence_bytes(uint64_t sequence);

}  // namespace net::netcode
