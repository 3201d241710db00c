/*
 * Converts connect and challenge tokens between structs and fixed-size byte arrays, and seals or
 * opens their secret parts. make_connect_token fills a PrivateToken, seals it, and repeats the
 * shared fields in the public ConnectToken around it. Opening goes the other way: the seal is
 * checked first, and the plain bytes are parsed only if it holds. Each write and its read walk the
 * fields in the same order, so a change to one side needs the same change in the other. Failures
 * are returned as text.
 */
#include "net/netcode_token.hpp"

#include <cassert>
#include <limits>

#include <fmt/format.h>

#include "net/netcode_bytes.hpp"

namespace net::netcode {
namespace {

constexpr size_t private_plain_bytes = private_token_bytes - mac_bytes;  // 1008
constexpr size_t challenge_plain_bytes = challenge_token_bytes - mac_bytes;  // 284

// Version info, protocol id and expire timestamp: the fields of a request a
// forger would most like to change, bound to the sealed private part.
std::array<uint8_t, 13 + 8 + 8> token_associated_data(uint64_t protocol_id,
                                                      uint64_t expire_timestamp) {
  // Seal and open must build the same 29 bytes here. A different protocol id or expiry therefore
  // makes opening fail even with the right key.
  std::array<uint8_t, 13 + 8 + 8> ad{};
  ByteWriter w(ad);
  w.bytes(version_info);
  w.u64(protocol_id);
  w.u64(expire_timestamp);
  return ad;
}

// Count in [1, 32], then that many addresses of type 1 or 2.
tl::expected<std::vector<Address>, std::string> read_addresses(ByteReader& r) {
  const uint32_t count = r.u32();
  // Tested before the range, so input that ends here is reported as truncated and not as a bad
  // count.
  if (!r.ok()) return tl::unexpected(std::string("truncated"));
  if (count < 1 || count > max_server_addresses) {
    return tl::unexpected(fmt::format("server address count {} is outside 1-{}", count,
                                      max_server_addresses));
  }
  std::vector<Address> addresses;
  // The range check above limits this to 32 entries, so a count from the input cannot ask for a
  // huge allocation.
  addresses.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Address a = r.address();
    if (!r.ok()) return tl::unexpected(std::string("bad server address"));
    addresses.push_back(a);
  }
  return addresses;
}

void write_addresses(ByteWriter& w, const std::vector<Address>& addresses) {
  // With NDEBUG defined this check is compiled out, so callers must keep the range themselves;
  // make_connect_token does so through valid_addresses.
  assert(!addresses.empty() && addresses.size() <= max_server_addresses);
  w.u32(static_cast<uint32_t>(addresses.size()));
  for (const Address& a : addresses) w.address(a);
}

bool valid_addresses(const std::vector<Address>& addresses) {
  if (addresses.empty() || addresses.size() > max_server_addresses) return false;
  for (const Address& a : addresses) {
    if (!a.is_v4() && !a.is_v6()) return false;
  }
  return true;
}

}  // namespace

// --- PrivateToken -------------------------------------------------------------

std::array<uint8_t, private_token_bytes - mac_bytes> PrivateToken::write() const {
  // Zero-initialised because the address list varies in length: with fewer addresses the later
  // fields move forward and the zeros left at the end are the padding.
  std::array<uint8_t, private_plain_bytes> out{};
  ByteWriter w(out);
  w.u64(client_id);
  // A negative time-out travels as its two's complement, for example -1 as 0xFFFFFFFF, and read()
  // casts it back.
  w.u32(static_cast<uint32_t>(timeout_seconds));
  write_addresses(w, server_addresses);
  w.bytes(client_to_server_key);
  w.bytes(server_to_client_key);
  w.bytes(user_data);
  return out;
}

tl::expected<PrivateToken, std::string> PrivateToken::read(std::span<const uint8_t> plain) {
  ByteReader r(plain);
  PrivateToken t;
  t.client_id = r.u64();
  t.timeout_seconds = static_cast<int32_t>(r.u32());
  auto addresses = read_addresses(r);
  if (!addresses) return tl::unexpected(addresses.error());
  t.server_addresses = std::move(*addresses);
  r.bytes(t.client_to_server_key);
  r.bytes(t.server_to_client_key);
  r.bytes(t.user_data);
  // One check covers the three fixed-size fields above; this relies on ok() staying false after a
  // failed read.
  if (!r.ok()) return tl::unexpected(std::string("truncated"));
  return t;
}

SealedPrivateToken PrivateToken::seal(uint64_t protocol_id, uint64_t expire_timestamp,
                                      const TokenNonce& nonce, const Key& key) const {
  const auto plain = write();
  const auto ad = token_associated_data(protocol_id, expire_timestamp);
  SealedPrivateToken sealed{};
  // 1008 plain bytes plus the 16-byte tag fill the 1024 bytes of `sealed`.
  seal_xchacha(plain, ad, nonce, key, sealed);
  return sealed;
}

tl::expected<PrivateToken, std::string> PrivateToken::open(const SealedPrivateToken& sealed,
                                                           uint64_t protocol_id,
                                                           uint64_t expire_timestamp,
                                                           const TokenNonce& nonce,
                                                           const Key& key) {
  const auto ad = token_associated_data(protocol_id, expire_timestamp);
  std::array<uint8_t, private_plain_bytes> plain{};
  if (!open_xchacha(sealed, ad, nonce, key, plain)) {
    return tl::unexpected(std::string("does not open"));
  }
  return read(plain);
}

// --- ConnectToken -------------------------------------------------------------

std::array<uint8_t, connect_token_bytes> ConnectToken::write() const {
  std::array<uint8_t, connect_token_bytes> out{};
  ByteWriter w(out);
  w.bytes(version_info);
  w.u64(protocol_id);
  w.u64(create_timestamp);
  w.u64(expire_timestamp);
  w.bytes(nonce);
  w.bytes(private_data);
  w.u32(static_cast<uint32_t>(timeout_seconds));
  write_addresses(w, server_addresses);
  w.bytes(client_to_server_key);
  w.bytes(server_to_client_key);
  return out;
}

tl::expected<ConnectToken, std::string> ConnectToken::read(std::span<const uint8_t> bytes) {
  // The length must match exactly, so longer input is refused as well as shorter.
  if (bytes.size() != connect_token_bytes) {
    return tl::unexpected(fmt::format("a connect token is {} bytes, not {}", connect_token_bytes,
                                      bytes.size()));
  }
  ByteReader r(bytes);
  std::array<uint8_t, 13> version{};
  r.bytes(version);
  // Compared before anything else is parsed, since the field layout below holds only for this
  // version info.
  if (version != version_info) return tl::unexpected(std::string("unknown version info"));
  ConnectToken t;
  t.protocol_id = r.u64();
  t.create_timestamp = r.u64();
  t.expire_timestamp = r.u64();
  r.bytes(t.nonce);
  r.bytes(t.private_data);
  t.timeout_seconds = static_cast<int32_t>(r.u32());
  auto addresses = read_addresses(r);
  if (!addresses) return tl::unexpected(addresses.error());
  t.server_addresses = std::move(*addresses);
  r.bytes(t.client_to_server_key);
  r.bytes(t.server_to_client_key);
  if (!r.ok()) return tl::unexpected(std::string("truncated"));
  // Equal timestamps pass: created 100 and expiring 100 is accepted, created 101 is not. The
  // current time is not consulted here, so an expired token still reads successfully.
  if (t.create_timestamp > t.expire_timestamp) {
    return tl::unexpected(std::string("created after it expires"));
  }
  return t;
}

// --- Making a token -----------------------------------------------------------

tl::expected<ConnectToken, std::string> make_connect_token(const TokenRequest& request,
                                                           const Key& key) {
  // Must come before sealing, because write_addresses only asserts these conditions.
  if (!valid_addresses(request.server_addresses)) {
    return tl::unexpected(fmt::format("a connect token needs 1-{} IPv4 or IPv6 server addresses",
                                      max_server_addresses));
  }
  // Subtracting on the right keeps the test itself from wrapping. With create_timestamp 100,
  // expire_seconds may be at most 2^64 - 1 - 100.
  if (request.expire_seconds > std::numeric_limits<uint64_t>::max() - request.create_timestamp) {
    return tl::unexpected(std::string("the connect token's expiry overflows"));
  }
  PrivateToken secret;
  secret.client_id = request.client_id;
  secret.timeout_seconds = request.timeout_seconds;
  secret.server_addresses = request.server_addresses;
  // The same key pair goes into the sealed part for the server and the public part for the client,
  // which is how both ends come to share it.
  secret.client_to_server_key = random_key();
  secret.server_to_client_key = random_key();
  secret.user_data = request.user_data;

  ConnectToken token;
  token.protocol_id = request.protocol_id;
  token.create_timestamp = request.create_timestamp;
  token.expire_timestamp = request.create_timestamp + request.expire_seconds;
  random_bytes(token.nonce);
  // The protocol id, expiry and nonce must have their final values by now. The opener takes them
  // as inputs, and changing one afterwards would leave a token that does not open.
  token.private_data = secret.seal(token.protocol_id, token.expire_timestamp, token.nonce, key);
  token.timeout_seconds = request.timeout_seconds;
  token.server_addresses = request.server_addresses;
  token.client_to_server_key = secret.client_to_server_key;
  token.server_to_client_key = secret.server_to_client_key;
  return token;
}

// --- ChallengeToken -----------------------------------------------------------

SealedChallengeToken ChallengeToken::seal(uint64_t sequence, const Key& key) const {
  // The fields take 8 + 256 = 264 of the 284 bytes; the last 20 stay zero.
  std::array<uint8_t, challenge_plain_bytes> plain{};
  ByteWriter w(plain);
  w.u64(client_id);
  w.bytes(user_data);
  SealedChallengeToken sealed{};
  // The nonce comes from `sequence`, so a caller must not seal two different tokens with the same
  // sequence and key; ChaCha20-Poly1305 loses its protection when a nonce repeats.
  seal_ietf(plain, {}, sequence, key, sealed);
  return sealed;
}

tl::expected<ChallengeToken, std::string> ChallengeToken::open(const SealedChallengeToken& sealed,
                                                               uint64_t sequence, const Key& key) {
  std::array<uint8_t, challenge_plain_bytes> plain{};
  if (!open_ietf(sealed, {}, sequence, key, plain)) {
    return tl::unexpected(std::string("does not open"));
  }
  // No ok() check is needed: the buffer always holds 284 bytes and the two reads take 264.
  ByteReader r(plain);
  ChallengeToken t;
  t.client_id = r.u64();
  r.bytes(t.user_data);
  return t;
}

}  // namespace net::netcode
