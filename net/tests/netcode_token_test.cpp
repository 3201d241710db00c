// Connect tokens and challenge tokens: layout byte for byte, sealing and
// opening, and every way a token must fail.
#include <gtest/gtest.h>

#include <sodium.h>

#include "net/netcode_bytes.hpp"
#include "net/netcode_token.hpp"
#include "net/protocol.hpp"

namespace net::netcode {
namespace {

// Makes tokens from fixed requests, compares them with literal byte offsets, then spoils one input
// at a time and expects a refusal. request_with() supplies recognisable field values, and le64()
// and le32() read numbers back without the library's own byte code. Seals are checked from two
// sides: through the token types' own open functions, and through libsodium with nonce and
// associated data spelled out in the test. The tests share constants and helpers but no changing
// state, so they can run in any order.
Key key_of(uint8_t seed) {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

// The client id has eight different bytes and user data byte i holds i, so a swapped byte order or
// a shifted field shows up in the comparisons.
TokenRequest request_with(std::vector<Address> addresses) {
  TokenRequest r;
  r.protocol_id = protocol_id;
  r.create_timestamp = 1'700'000'000;
  r.expire_seconds = 3600;
  r.client_id = 0x0102030405060708ull;
  r.timeout_seconds = 10;
  r.server_addresses = std::move(addresses);
  for (size_t i = 0; i < r.user_data.size(); ++i) r.user_data[i] = static_cast<uint8_t>(i);
  return r;
}

// Each byte is widened to 64 bits before the shift, since shifting an int by 32 or more is
// undefined. There is no bounds check: eight bytes must follow `at`.
uint64_t le64(std::span<const uint8_t> b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 would run into
  // the sign bit of an int.
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24);
}

// Port 40000 is 0x9C40, two different bytes, so its order on the wire can be told.
const Address v4 = Address::v4(127, 0, 0, 1, 40000);
const Address v6 = Address::v6({0x2001, 0xdb8, 0, 0, 0, 0, 0xabcd, 0x1}, 5000);

TEST(ConnectToken, PublicLayoutMatchesTheStandardByteForByte) {
  auto token = make_connect_token(request_with({v4, v6}), key_of(1));
  ASSERT_TRUE(token.has_value()) << token.error();
  const auto bytes = token->write();
  ASSERT_EQ(bytes.size(), 2048u);
  // The length is passed explicitly because the terminating zero is part of the field; a plain C
  // string would stop before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 13), std::string("NETCODE 1.02\0", 13));
  EXPECT_EQ(le64(bytes, 13), protocol_id);
  EXPECT_EQ(le64(bytes, 21), 1'700'000'000u);
  EXPECT_EQ(le64(bytes, 29), 1'700'003'600u);
  EXPECT_TRUE(std::equal(token->nonce.begin(), token->nonce.end(), bytes.begin() + 37));
  // 13 + 8 + 8 + 8 + 24 = 61 puts the sealed part here; its 1024 bytes end at 1085, where the
  // time-out begins.
  EXPECT_TRUE(std::equal(token->private_data.begin(), token->private_data.end(), bytes.begin() + 61));
  EXPECT_EQ(le32(bytes, 1085), 10u);  // time-out
  EXPECT_EQ(le32(bytes, 1089), 2u);   // address count
  // IPv4: type 1, a b c d, port little-endian.
  const std::vector<uint8_t> ipv4 = {1, 127, 0, 0, 1, 0x40, 0x9C};
  EXPECT_TRUE(std::equal(ipv4.begin(), ipv4.end(), bytes.begin() + 1093));
  // IPv6: type 2, eight little-endian groups, port.
  const std::vector<uint8_t> ipv6 = {2, 0x01, 0x20, 0xb8, 0x0d, 0, 0, 0, 0, 0, 0, 0, 0, 0xcd, 0xab, 0x01, 0x00, 0x88, 0x13};
  // The first address took 1 + 4 + 2 = 7 bytes, hence 1093 + 7 = 1100. This one takes 1 + 16 + 2 =
  // 19 and ends at 1119.
  EXPECT_TRUE(std::equal(ipv6.begin(), ipv6.end(), bytes.begin() + 1100));
  // Addresses are packed without padding, so the place of the keys depends on how many there are
  // and of which family.
  EXPECT_TRUE(std::equal(token->client_to_server_key.begin(), token->client_to_server_key.end(), bytes.begin() + 1119));
  EXPECT_TRUE(std::equal(token->server_to_client_key.begin(), token->server_to_client_key.end(), bytes.begin() + 1151));
  EXPECT_TRUE(std::all_of(bytes.begin() + 1183, bytes.end(), [](uint8_t b) { return b == 0; }));

  auto again = ConnectToken::read(bytes);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Writing the token that was read and comparing all the bytes covers every field at once.
  EXPECT_EQ(again->write(), bytes);
  EXPECT_EQ(again->server_addresses, (std::vector<Address>{v4, v6}));
}

// Opens the private part with libsodium directly, associated data built by
// hand, so the sealing is checked independently of our own opening code.
TEST(ConnectToken, PrivatePartIsSealedWithXChaChaOverVersionProtocolAndExpiry) {
  const Key key = key_of(9);
  auto token = make_connect_token(request_with({v4}), key);
  ASSERT_TRUE(token.has_value());
  std::vector<uint8_t> ad(std::begin("NETCODE 1.02"), std::end("NETCODE 1.02"));
  for (int i = 0; i < 8; ++i) ad.push_back(static_cast<uint8_t>(protocol_id >> (8 * i)));
  for (int i = 0; i < 8; ++i) ad.push_back(static_cast<uint8_t>(token->expire_timestamp >> (8 * i)));
  // 13 bytes of version with its zero, 8 of protocol id and 8 of expiry.
  ASSERT_EQ(ad.size(), 29u);
  std::array<uint8_t, 1008> plain{};
  unsigned long long n = 0;
  // Zero means the tag matched. Of the 1024 sealed bytes the last 16 are the tag, which leaves
  // 1008 of plain text.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, token->private_data.data(), 1024,
                                                       ad.data(), ad.size(), token->nonce.data(), key.data()),
            0);
  EXPECT_EQ(n, 1008u);
  EXPECT_EQ(le64(plain, 0), 0x0102030405060708ull);
  EXPECT_EQ(le32(plain, 8), 10u);
  EXPECT_EQ(le32(plain, 12), 1u);
  const std::vector<uint8_t> ipv4 = {1, 127, 0, 0, 1, 0x40, 0x9C};
  EXPECT_TRUE(std::equal(ipv4.begin(), ipv4.end(), plain.begin() + 16));
  // The address list starts at 8 + 4 + 4 = 16 and its one IPv4 entry takes 7 bytes, so the keys
  // lie at 23 and 55 and the user data at 87.
  EXPECT_TRUE(std::equal(token->client_to_server_key.begin(), token->client_to_server_key.end(), plain.begin() + 23));
  EXPECT_TRUE(std::equal(token->server_to_client_key.begin(), token->server_to_client_key.end(), plain.begin() + 55));
  EXPECT_EQ(plain[87], 0);  // user data starts here: 0, 1, 2, ...
  // Offset 342 is the last of the 256 user data bytes; zero padding follows from 343.
  EXPECT_EQ(plain[88 + 254], 255);
  EXPECT_TRUE(std::all_of(plain.begin() + 343, plain.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ConnectToken, OpensWithTheRightKeyAndGivesBackEveryField) {
  const Key key = key_of(3);
  // IPv6 comes first here, the reverse of the layout test, and the comparison below also checks
  // that the order is kept.
  const TokenRequest r = request_with({v6, v4});
  auto token = make_connect_token(r, key);
  ASSERT_TRUE(token.has_value());
  auto opened = PrivateToken::open(token->private_data, protocol_id, token->expire_timestamp, token->nonce, key);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->client_id, r.client_id);
  EXPECT_EQ(opened->timeout_seconds, 10);
  EXPECT_EQ(opened->server_addresses, r.server_addresses);
  EXPECT_EQ(opened->client_to_server_key, token->client_to_server_key);
  EXPECT_EQ(opened->server_to_client_key, token->server_to_client_key);
  EXPECT_EQ(opened->user_data, r.user_data);
  // Fresh randomness every time: nonce and session keys never repeat.
  auto other = make_connect_token(r, key);
  EXPECT_NE(other->nonce, token->nonce);
  EXPECT_NE(other->client_to_server_key, token->client_to_server_key);
  EXPECT_NE(other->client_to_server_key, other->server_to_client_key);
}

TEST(ConnectToken, NegativeTimeOutTravelsAsItsTwosComplement) {
  TokenRequest r = request_with({v4});
  r.timeout_seconds = -1;
  auto token = make_connect_token(r, key_of(1));
  const auto bytes = token->write();
  EXPECT_EQ(le32(bytes, 1085), 0xFFFFFFFFu);
  // The four bytes must be read back as signed, or -1 would return as 4294967295.
  EXPECT_EQ(ConnectToken::read(bytes)->timeout_seconds, -1);
}

TEST(ConnectToken, DoesNotOpenWhenAnythingDiffers) {
  const Key key = key_of(5);
  auto token = make_connect_token(request_with({v4}), key);
  ASSERT_TRUE(token.has_value());
  auto opens = [&](const SealedPrivateToken& data, uint64_t protocol, uint64_t expire,
                   const TokenNonce& nonce, const Key& k) {
    return PrivateToken::open(data, protocol, expire, nonce, k).has_value();
  };
  // With nothing changed it opens, so each failure below is down to the one argument that differs.
  ASSERT_TRUE(opens(token->private_data, protocol_id, token->expire_timestamp, token->nonce, key));
  EXPECT_FALSE(opens(token->private_data, protocol_id, token->expire_timestamp, token->nonce, key_of(6)));
  // Protocol id and expiry are not stored in the sealed part. They are authenticated as associated
  // data, so a changed value breaks the tag.
  EXPECT_FALSE(opens(token->private_data, protocol_id + 1, token->expire_timestamp, token->nonce, key));
  EXPECT_FALSE(opens(token->private_data, protocol_id, token->expire_timestamp + 1, token->nonce, key));
  TokenNonce nonce = token->nonce;
  // The last of the 24 nonce bytes, to show that the nonce counts to its end.
  nonce[23] ^= 1;
  EXPECT_FALSE(opens(token->private_data, protocol_id, token->expire_timestamp, nonce, key));
  // Offsets 0, 100 and 1007 lie in the encrypted text, the last of them at its end; 1008 and 1023
  // are the first and last bytes of the tag.
  for (size_t at : {size_t{0}, size_t{100}, size_t{1007}, size_t{1008}, size_t{1023}}) {
    SCOPED_TRACE(at);
    SealedPrivateToken tampered = token->private_data;
    tampered[at] ^= 0x40;
    EXPECT_FALSE(opens(tampered, protocol_id, token->expire_timestamp, token->nonce, key));
  }
}

TEST(ConnectToken, ReadingRefusesMalformedTokens) {
  auto token = make_connect_token(request_with({v4}), key_of(1));
  const auto good = token->write();
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Offsets follow the layout test: 11 is the last version digit, 1089 the low byte of the address
  // count, 1093 the first address type. Setting byte 28, the top byte of the creation time, to
  // 0xFF puts creation far beyond expiry.
  const std::vector<Case> cases = {
      {"one byte short", [](auto& b) { b.pop_back(); }},
      {"one byte long", [](auto& b) { b.push_back(0); }},
      {"version info", [](auto& b) { b[11] = '3'; }},
      {"no terminating zero", [](auto& b) { b[12] = '!'; }},
      {"no address", [](auto& b) { b[1089] = 0; }},
      {"33 addresses", [](auto& b) { b[1089] = 33; }},
      {"address type 0", [](auto& b) { b[1093] = 0; }},
      {"address type 3", [](auto& b) { b[1093] = 3; }},
      {"created after expiry", [](auto& b) { b[21 + 7] = 0xFF; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own copy, so the changes do not add up.
    std::vector<uint8_t> bytes(good.begin(), good.end());
    c.spoil(bytes);
    EXPECT_FALSE(ConnectToken::read(bytes).has_value());
  }
  // 32 addresses is the most, and fits.
  std::vector<Address> many(32, v6);
  // 32 IPv6 entries take 32 * 19 = 608 bytes. The public token then ends at 1093 + 608 + 64 = 1765
  // of 2048, and the private one at 16 + 608 + 64 + 256 = 944 of 1008.
  auto full = make_connect_token(request_with(many), key_of(1));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(ConnectToken::read(full->write())->server_addresses.size(), 32u);
}

TEST(PrivateToken, ReadingRefusesBadAddressListsEvenInsideAGoodSeal) {
  PrivateToken t;
  t.server_addresses = {v4};
  // read() works on the plain bytes, so no seal can hide which check refused them.
  auto plain = t.write();
  plain[12] = 0;  // count 0
  EXPECT_FALSE(PrivateToken::read(plain).has_value());
  plain[12] = 33;
  EXPECT_FALSE(PrivateToken::read(plain).has_value());
  plain[12] = 1;
  plain[16] = 7;  // address type
  EXPECT_FALSE(PrivateToken::read(plain).has_value());
  // With count and type restored the same bytes are accepted, so those two were the sole reasons
  // for the refusals.
  plain[16] = 1;
  EXPECT_TRUE(PrivateToken::read(plain).has_value());
}

TEST(ConnectToken, MakingRefusesWhatCannotBeAToken) {
  EXPECT_FALSE(make_connect_token(request_with({}), key_of(1)).has_value());
  EXPECT_FALSE(make_connect_token(request_with(std::vector<Address>(33, v4)), key_of(1)).has_value());
  EXPECT_FALSE(make_connect_token(request_with({Address{}}), key_of(1)).has_value());
  TokenRequest overflow = request_with({v4});
  // Adding 3600 seconds would wrap around to 3589, an expiry long before the creation time.
  overflow.create_timestamp = UINT64_MAX - 10;
  EXPECT_FALSE(make_connect_token(overflow, key_of(1)).has_value());
}

TEST(ChallengeToken, SealsUnderItsSequenceAndOpensOnlyWithIt) {
  const Key key = key_of(11);
  ChallengeToken t{77, {}};
  t.user_data[0] = 5;
  const auto sealed = t.seal(1000, key);
  auto opened = ChallengeToken::open(sealed, 1000, key);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->client_id, 77u);
  EXPECT_EQ(opened->user_data[0], 5);
  // The sequence is not stored in the sealed bytes. The caller must keep it and hand it back, and
  // being off by one already fails.
  EXPECT_FALSE(ChallengeToken::open(sealed, 1001, key).has_value());
  EXPECT_FALSE(ChallengeToken::open(sealed, 1000, key_of(12)).has_value());
  // No associated data; nonce = 4 zero bytes + little-endian sequence.
  std::array<uint8_t, 284> plain{};
  unsigned long long n = 0;
  const auto nonce = sequence_nonce(1000);
  // 1000 is 0x03E8, so its low byte E8 comes first, after the four zeros.
  EXPECT_EQ(nonce, (std::array<uint8_t, 12>{0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0}));
  // 300 sealed bytes less the 16-byte tag give the 284 of plain text: the client id in eight
  // bytes, then user data from offset 8.
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(), 300, nullptr, 0,
                                                      nonce.data(), key.data()),
            0);
  EXPECT_EQ(plain[0], 77);
  EXPECT_EQ(plain[8], 5);
}

}  // namespace
}  // namespace net::netcode
