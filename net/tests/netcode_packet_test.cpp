// The seven packets: sizes, the prefix byte and sequence encoding, sealing
// checked against libsodium directly, and every reading rule in turn.
#include <gtest/gtest.h>

#include <sodium.h>

#include "base/types.hpp"
#include "net/netcode_packet.hpp"
#include "net/protocol.hpp"

namespace net::netcode {
namespace {

// Different seeds give different keys: seed 1 starts 3, 4, 5 and seed 2 starts 6, 7, 8. Tests use
// a second seed wherever a packet must fail to open.
Key key_of(uint8_t seed) {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 3 + i);
  return k;
}

using base::Bytes;

// Returns just the bytes written, so the result's size is the packet's size. The key and protocol
// id can be replaced to make well-formed packets that the reader must still refuse.
Bytes write(const Packet& p, uint64_t sequence, const Key& key = key_of(1), uint64_t protocol = protocol_id) {
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_packet(p, sequence, protocol, key, out);
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

// A sealed packet built by hand from any prefix and plain data, to make
// packets our writer never would.
Bytes hand_sealed(uint8_t prefix, uint64_t sequence, int seq_bytes, const Bytes& plain,
                  const Key& key = key_of(1)) {
  Bytes out{prefix};
  // Low byte first. Beyond the eighth byte it writes 0, because shifting a 64-bit value by 64 bits
  // is undefined; the case with nine sequence bytes needs this.
  for (int i = 0; i < seq_bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(sequence >> (8 * i)) : 0);
  // std::end of a string literal includes its terminating zero, which belongs to the 13 version
  // bytes. With 8 bytes of protocol id and the prefix, the associated data is 22 bytes, so a
  // change to any of them makes the tag fail.
  Bytes ad(std::begin("NETCODE 1.02"), std::end("NETCODE 1.02"));
  for (int i = 0; i < 8; ++i) ad.push_back(static_cast<uint8_t>(protocol_id >> (8 * i)));
  ad.push_back(prefix);
  const auto nonce = sequence_nonce(sequence);
  // The sealed data is 16 bytes longer than the plain data, for the tag.
  Bytes sealed(plain.size() + 16);
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                            nullptr, nonce.data(), key.data());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// With no replay window given, a packet can be read any number of times.
std::optional<ReadPacket> read(const Bytes& b, const Allowed& allowed, ReplayProtection* replay = nullptr,
                               const Key& key = key_of(1)) {
  return read_packet(b, protocol_id, key, allowed, replay);
}

ChallengePacket some_challenge() {
  ChallengePacket c;
  c.token_sequence = 0x1122334455667788ull;
  for (size_t i = 0; i < c.token.size(); ++i) c.token[i] = static_cast<uint8_t>(i * 13);
  return c;
}

TEST(Packet, EachTypeHasItsSizeAndReadsBack) {
  const uint64_t seq = 5;  // one sequence byte
  struct Case {
    Packet packet;
    size_t size;
    const Allowed& side;
  };
  // Each case keeps a reference to one of these, so they must outlive the table.
  static const Allowed server = Allowed::server();
  static const Allowed client = Allowed::client();
  ChallengePacket c = some_challenge();
  ResponsePacket r{c.token_sequence, c.token};
  // Sizes are written as prefix, one sequence byte, body and 16-byte tag; a keep-alive is 1 + 1 +
  // 8 + 16 = 26. Each packet is read by a side that accepts its type.
  const std::vector<Case> cases = {
      {DeniedPacket{}, 1 + 1 + 16, client},
      {c, 1 + 1 + 308 + 16, client},
      {r, 1 + 1 + 308 + 16, server},
      {KeepAlivePacket{3, 24}, 1 + 1 + 8 + 16, server},
      {PayloadPacket{Bytes(1, 0xAB)}, 1 + 1 + 1 + 16, client},
      {PayloadPacket{Bytes(1200, 0xCD)}, 1 + 1 + 1200 + 16, server},
      {DisconnectPacket{}, 1 + 1 + 16, server},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(packet_type(k.packet)));
    const Bytes b = write(k.packet, seq);
    EXPECT_EQ(b.size(), k.size);
    // The high four bits hold the number of sequence bytes and the low four the type, so a
    // disconnect with one sequence byte starts with 0x16.
    EXPECT_EQ(b[0], 0x10 | static_cast<int>(packet_type(k.packet)));
    auto got = read(b, k.side);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->sequence, seq);
    EXPECT_EQ(got->packet.index(), k.packet.index());
  }
  auto ka = read(write(KeepAlivePacket{3, 24}, seq), server);
  EXPECT_EQ(std::get<KeepAlivePacket>(ka->packet).client_index, 3u);
  EXPECT_EQ(std::get<KeepAlivePacket>(ka->packet).max_clients, 24u);
  auto ch = read(write(c, seq), client);
  EXPECT_EQ(std::get<ChallengePacket>(ch->packet).token_sequence, c.token_sequence);
  EXPECT_EQ(std::get<ChallengePacket>(ch->packet).token, c.token);
}

TEST(Packet, SequenceTakesOnlyTheBytesItNeedsLowByteFirst) {
  // Even sequence 0 takes one byte; a count of zero is not allowed in the prefix.
  EXPECT_EQ(sequence_bytes(0), 1);
  EXPECT_EQ(sequence_bytes(255), 1);
  EXPECT_EQ(sequence_bytes(256), 2);
  EXPECT_EQ(sequence_bytes(1000), 2);
  EXPECT_EQ(sequence_bytes(UINT64_MAX), 8);
  // 1000 is 0x03E8, which needs two bytes: the prefix is 0x26 for two bytes and type 6, followed
  // by 0xE8 and 0x03.
  const Bytes b = write(DisconnectPacket{}, 1000);
  EXPECT_EQ(b[0], 0x26);
  EXPECT_EQ(b[1], 0xE8);
  EXPECT_EQ(b[2], 0x03);
  const Bytes top = write(DisconnectPacket{}, UINT64_MAX);
  EXPECT_EQ(top[0], 0x86);
  EXPECT_EQ(top.size(), 1 + 8 + 16u);
  EXPECT_EQ(read(top, Allowed::server())->sequence, UINT64_MAX);
}

// What we write is exactly what a hand-built packet sealed by libsodium with
// the standard's associated data and nonce would be.
TEST(Packet, SealingMatchesTheStandardsAssociatedDataAndNonce) {
  const KeepAlivePacket k{7, 9};
  // Client index 7 and maximum 9, each as 32 bits with the low byte first.
  const Bytes plain = {7, 0, 0, 0, 9, 0, 0, 0};
  // 0x24 is two sequence bytes and type 4. ChaCha20-Poly1305 gives the same output for the same
  // key, nonce, associated data and plain data, so whole packets can be compared.
  EXPECT_EQ(write(k, 1000), hand_sealed(0x24, 1000, 2, plain));
  // A sequence written with more bytes than needed is still the same number.
  auto padded = read(hand_sealed(0x44, 1000, 4, plain), Allowed::server());
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->sequence, 1000u);
}

TEST(Packet, RequestIsTheTokensPublicFieldsIn1078Bytes) {
  RequestPacket r;
  r.protocol_id = protocol_id;
  r.expire_timestamp = 0x0102030405060708ull;
  r.nonce.fill(0x33);
  r.private_data.fill(0x44);
  std::array<uint8_t, max_packet_bytes> out{};
  // 1 prefix byte, 13 of version, 8 of protocol id, 8 of expiry, 24 of nonce and 1024 of private
  // data make 1078. The fields therefore start at 0, 1, 14, 22, 30 and 54, the offsets checked
  // below. There is no sequence number.
  ASSERT_EQ(write_request_packet(r, out), 1078u);
  EXPECT_EQ(out[0], 0);
  // The length is given explicitly so that the comparison includes the terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[1]), 13), std::string("NETCODE 1.02\0", 13));
  EXPECT_EQ(out[14], protocol_id & 0xFF);
  EXPECT_EQ(out[22], 0x08);
  EXPECT_EQ(out[30], 0x33);
  EXPECT_EQ(out[54], 0x44);
  EXPECT_EQ(out[1077], 0x44);
  Bytes b(out.begin(), out.begin() + 1078);
  auto got = read_request_packet(b);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->expire_timestamp, r.expire_timestamp);
  EXPECT_EQ(got->private_data, r.private_data);

  Bytes short_one(b.begin(), b.end() - 1);
  EXPECT_FALSE(read_request_packet(short_one).has_value());
  Bytes long_one = b;
  long_one.push_back(0);
  EXPECT_FALSE(read_request_packet(long_one).has_value());
  Bytes other_version = b;
  // Turns the last digit of the version, so the text reads 1.01 while the length stays right.
  other_version[12] = '1';
  EXPECT_FALSE(read_request_packet(other_version).has_value());
}

TEST(Packet, ReadingRulesIgnoreEveryMalformedPacket) {
  // Sequence 300 takes two bytes, so this packet is 27 long: prefix at 0, sequence at 1 and 2,
  // data at 3 to 10, tag at 11 to 26. The changes below at offsets 20, 4 and 1 fall in the tag,
  // the data and the sequence.
  const Bytes good = write(KeepAlivePacket{1, 2}, 300);
  // Exactly the body of a keep-alive, so where it is used the prefix alone is at fault.
  const Bytes ka_plain(8, 0);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes tampered_mac = good;
  tampered_mac[20] ^= 1;  // inside the tag (keep-alive with one sequence byte: 26 bytes)
  Bytes tampered_data = good;
  tampered_data[4] ^= 1;
  Bytes tampered_sequence = good;
  // Makes the sequence 301. That changes the nonce, so the tag no longer matches.
  tampered_sequence[1] ^= 1;
  Bytes retyped = good;
  // The prefix is part of the associated data, so the type cannot be changed without the key.
  retyped[0] = static_cast<uint8_t>((retyped[0] & 0xF0) | 5);  // keep-alive relabelled as payload
  // The hand-sealed packets carry genuine tags, so those with a bad type or body size get past no
  // rule by accident of a failed tag. The first case is one byte under the smallest sealed packet,
  // 1 + 1 + 16.
  const std::vector<Case> cases = {
      {"17 bytes", Bytes(good.begin(), good.begin() + 17)},
      {"type 7", hand_sealed(0x17, 1, 1, ka_plain)},
      {"type 15", hand_sealed(0x1F, 1, 1, ka_plain)},
      {"type 0 with sequence bits", hand_sealed(0x10, 1, 1, ka_plain)},
      {"zero sequence bytes", hand_sealed(0x04, 0, 0, Bytes(9, 0))},
      {"nine sequence bytes", hand_sealed(0x94, 1, 9, ka_plain)},
      {"shorter than its sequence and tag", [] {
         Bytes b(18, 0);
         b[0] = 0x84;  // 8 sequence bytes: needs 25
         return b;
       }()},
      {"tag altered", tampered_mac},
      {"data altered", tampered_data},
      {"sequence altered", tampered_sequence},
      {"type altered", retyped},
      {"other protocol id", write(KeepAlivePacket{1, 2}, 300, key_of(1), protocol_id + 1)},
      {"other key", write(KeepAlivePacket{1, 2}, 300, key_of(2))},
      {"keep-alive of 7 bytes", hand_sealed(0x14, 1, 1, Bytes(7, 0))},
      {"keep-alive of 9 bytes", hand_sealed(0x14, 1, 1, Bytes(9, 0))},
      {"response of 307 bytes", hand_sealed(0x13, 1, 1, Bytes(307, 0))},
      {"response of 309 bytes", hand_sealed(0x13, 1, 1, Bytes(309, 0))},
      {"empty payload", hand_sealed(0x15, 1, 1, Bytes{})},
      {"payload of 1201 bytes", hand_sealed(0x15, 1, 1, Bytes(1201, 0))},
      {"disconnect with data", hand_sealed(0x16, 1, 1, Bytes(1, 0))},
      {"challenge sent to a server", write(some_challenge(), 1)},
      {"denial sent to a server", write(DeniedPacket{}, 1)},
  };
  // Shows that the untouched packet is accepted, so the altered copies are refused for their
  // change.
  ASSERT_TRUE(read(good, Allowed::server()).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.bytes, Allowed::server()).has_value());
  }
  // The client side refuses what only servers read.
  const ChallengePacket ch = some_challenge();
  EXPECT_FALSE(read(write(ResponsePacket{ch.token_sequence, ch.token}, 1), Allowed::client()).has_value());
  EXPECT_FALSE(read(hand_sealed(0x10, 1, 1, Bytes(1077, 0)), Allowed::client()).has_value());
  EXPECT_FALSE(read(hand_sealed(0x12, 1, 1, Bytes(309, 0)), Allowed::client()).has_value());
  EXPECT_FALSE(read(hand_sealed(0x11, 1, 1, Bytes(1, 0)), Allowed::client()).has_value());
}

TEST(Packet, ReplayWindowAppliesToKeepAlivePayloadAndDisconnectOnly) {
  ReplayProtection replay;
  const Bytes payload = write(PayloadPacket{Bytes{1, 2, 3}}, 10);
  ASSERT_TRUE(read(payload, Allowed::server(), &replay).has_value());
  EXPECT_FALSE(read(payload, Allowed::server(), &replay).has_value());
  const Bytes ka = write(KeepAlivePacket{}, 11);
  ASSERT_TRUE(read(ka, Allowed::server(), &replay).has_value());
  EXPECT_FALSE(read(ka, Allowed::server(), &replay).has_value());
  // Handshake packets are not replay protected: a client may repeat its
  // response, and a server its challenge.
  const ChallengePacket ch = some_challenge();
  // Reuses sequence 10, which the window has already seen from the payload, and is still read
  // twice.
  const Bytes response = write(ResponsePacket{ch.token_sequence, ch.token}, 10);
  EXPECT_TRUE(read(response, Allowed::server(), &replay).has_value());
  EXPECT_TRUE(read(response, Allowed::server(), &replay).has_value());
}

TEST(Packet, ForgedPacketsDoNotMoveTheReplayWindow) {
  ReplayProtection replay;
  // Sealed with another key, so it cannot open, and numbered far ahead. Had it moved the window to
  // 5000, the genuine packet with sequence 1 below would be refused as too old.
  Bytes forged = write(KeepAlivePacket{}, 5000, key_of(9));
  EXPECT_FALSE(read(forged, Allowed::server(), &replay).has_value());
  EXPECT_EQ(replay.most_recent(), 0u);
  EXPECT_TRUE(read(write(KeepAlivePacket{}, 1), Allowed::server(), &replay).has_value());
}

}  // namespace
}  // namespace net::netcode
