#pragma once
// The cryptographic pieces of the secure connection, on libsodium: the shared
// constants, keys, the two AEAD constructions and the system's random numbers.
//
// Both constructions append a 16-byte authentication tag to the ciphertext,
// so a sealed buffer is always the plain size + `mac_bytes`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/types.hpp"

namespace net::netcode {

// "NETCODE 1.02" with its terminating zero: 13 bytes on the wire.
inline constexpr std::array<uint8_t, 13> version_info = {'N', 'E', 'T', 'C', 'O', 'D', 'E',
                                                         ' ', '1', '.', '0', '2', 0};
inline constexpr size_t key_bytes = 32;
inline constexpr size_t mac_bytes = 16;
inline constexpr size_t token_nonce_bytes = 24;  // XChaCha20-Poly1305
inline constexpr size_t packet_nonce_bytes = 12;  // ChaCha20-Poly1305-IETF

using base::Key;
static_assert(std::tuple_size_v<Key> == key_bytes);
using TokenNonce = std::array<uint8_t, token_nonce_bytes>;

// Initialises libsodium once; safe to call any number of times. Every
// function below calls it, so callers need not.
void init_crypto();

// Fills `out` from the system's random number source.
void random_bytes(std::span<uint8_t> out);
Key random_key();

// The 12-byte nonce of a packet or challenge token: four zero bytes, then the
// sequence number as a little-endian 64-bit value.
std::array<uint8_t, packet_nonce_bytes> sequence_nonce(uint64_t sequence);

// ChaCha20-Poly1305-IETF. `out` must hold plain.size() + mac_bytes.
void seal_ietf(std::span<const uint8_t> plain, std::span<const uint8_t> associated,
               uint64_t sequence, const Key& key, std::span<uint8_t> out);
// `out` must hold sealed.size() - mac_bytes; false when the tag does not
// verify (or `sealed` is shorter than a tag), and then `out` holds nothing
// meaningful.
bool open_ietf(std::span<const uint8_t> sealed, std::span<const uint8_t> associated,
               uint64_t sequence, const Key& key, std::span<uint8_t> out);

// XChaCha20-Poly1305-IETF, as for the private part of connect tokens.
void seal_xchacha(std::span<const uint8_t> plain, std::span<const uint8_t> associated,
                  const TokenNonce& nonce, const Key& key, std::span<uint8_t> out);
bool open_xchacha(std::span<const uint8_t> sealed, std::span<const uint8_t> associated,
                  const TokenNonce& nonce, const Key& key, std::span<uint8_t> out);

}  // namespace net::netcode
