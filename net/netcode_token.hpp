#pragma once
// Connect tokens and challenge tokens.
//
// A connect token is what a client needs to join: public data it reads itself
// (server addresses, time-out, session keys) and a private part sealed with
// the connect key that only servers holding that key can open. Whoever holds
// the key can make tokens, and every client of this game holds it, so a
// server treats nothing in an opened token as more than the standard's checks
// establish.
//
// Sections: sizes, PrivateToken, ConnectToken, making a token, ChallengeToken.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "net/netcode_crypto.hpp"
#include "net/socket.hpp"

namespace net::netcode {

inline constexpr size_t connect_token_bytes = 2048;
inline constexpr size_t private_token_bytes = 1024;  // sealed size, tag included
inline constexpr size_t challenge_token_bytes = 300;  // sealed size, tag included
inline constexpr size_t user_data_bytes = 256;
inline constexpr size_t max_server_addresses = 32;

using UserData = std::array<uint8_t, user_data_bytes>;
using SealedPrivateToken = std::array<uint8_t, private_token_bytes>;
using SealedChallengeToken = std::array<uint8_t, challenge_token_bytes>;

// ---------------------------------------------------------------------------
// PrivateToken: the sealed part, readable by servers only
// ---------------------------------------------------------------------------

struct PrivateToken {
  uint64_t client_id = 0;
  int32_t timeout_seconds = 0;  // the wire's uint32; negative disables a client's time-outs
  std::vector<Address> server_addresses;  // 1 to 32, IPv4 or IPv6
  Key client_to_server_key{};
  Key server_to_client_key{};
  UserData user_data{};

  // Plain layout, zero padded to 1024 - 16 bytes. Asserts 1-32 addresses of
  // family V4 or V6.
  std::array<uint8_t, private_token_bytes - mac_bytes> write() const;
  // Reads the plain layout; fails on an address count outside 1-32 or an
  // address type other than 1 or 2.
  static tl::expected<PrivateToken, std::string> read(std::span<const uint8_t> plain);

  // Sealed with XChaCha20-Poly1305; associated data: version info, protocol
  // id, expire timestamp.
  SealedPrivateToken seal(uint64_t protocol_id, uint64_t expire_timestamp,
                          const TokenNonce& nonce, const Key& key) const;
  // Fails with "does not open" for a wrong key, tampered bytes or other
  // associated data, or with the reading fault.
  static tl::expected<PrivateToken, std::string> open(const SealedPrivateToken& sealed,
                                                      uint64_t protocol_id,
                                                      uint64_t expire_timestamp,
                                                      const TokenNonce& nonce, const Key& key);
};

// ---------------------------------------------------------------------------
// ConnectToken: the whole 2048-byte token a client connects with
// ---------------------------------------------------------------------------

struct ConnectToken {
  uint64_t protocol_id = 0;
  uint64_t create_timestamp = 0;  // seconds since 1970
  uint64_t expire_timestamp = 0;
  TokenNonce nonce{};
  SealedPrivateToken private_data{};
  int32_t timeout_seconds = 0;
  std::vector<Address> server_addresses;
  Key client_to_server_key{};
  Key server_to_client_key{};

  std::array<uint8_t, connect_token_bytes> write() const;
  // Fails when the bytes are not 2048 long, the version info differs, the
  // address count is outside 1-32, an address type is not 1 or 2, or the
  // create timestamp is after the expire timestamp.
  static tl::expected<ConnectToken, std::string> read(std::span<const uint8_t> bytes);
};

// ---------------------------------------------------------------------------
// Making a token
// ---------------------------------------------------------------------------

struct TokenRequest {
  uint64_t protocol_id = 0;
  uint64_t create_timestamp = 0;  // seconds since 1970
  uint64_t expire_seconds = 0;    // the token expires this long after its creation
  uint64_t client_id = 0;
  int32_t timeout_seconds = 0;
  std::vector<Address> server_addresses;
  UserData user_data{};
};

// Draws the nonce and both session keys from the system's random numbers and
// seals the private part with `key`. Fails on 0 or more than 32 addresses, an
// address without a family, or an expiry that overflows.
tl::expected<ConnectToken, std::string> make_connect_token(const TokenRequest& request,
                                                           const Key& key);

// ---------------------------------------------------------------------------
// ChallengeToken: proves to a server that a client receives at its address
// ---------------------------------------------------------------------------

struct ChallengeToken {
  uint64_t client_id = 0;
  UserData user_data{};

  // ChaCha20-Poly1305-IETF, no associated data, nonce from `sequence`.
  SealedChallengeToken seal(uint64_t sequence, const Key& key) const;
  static tl::expected<ChallengeToken, std::string> open(const SealedChallengeToken& sealed,
                                                        uint64_t sequence, const Key& key);
};

}  // namespace net::netcode
