/*
 * Wraps libsodium's two AEAD constructions so that callers deal only in spans, keys and nonces.
 * The `ietf` pair derives its nonce from a 64-bit sequence number through `sequence_nonce`, while
 * the `xchacha` pair takes a full nonce from the caller. Functions that call into libsodium pass
 * through `init_crypto` first, so no set-up order is asked of callers.
 */
#include "net/netcode_crypto.hpp"

#include <cassert>
#include <cstdlib>

#include <sodium.h>

namespace net::netcode {

// Ties the header's own constants to libsodium's, so that a mismatch stops the build instead of
// letting the library read or write past a buffer.
static_assert(key_bytes == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(key_bytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(mac_bytes == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(mac_bytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(packet_nonce_bytes == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
static_assert(token_nonce_bytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);

// The function-local static runs `sodium_init` once even when threads race here. A result of 1
// means already initialised and counts as success.
void init_crypto() {
  // sodium_init is idempotent and thread-safe; it fails only when the system
  // offers no random source, and then no key or nonce could be trusted.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

void random_bytes(std::span<uint8_t> out) {
  init_crypto();
  randombytes_buf(out.data(), out.size());
}

Key random_key() {
  Key k;
  random_bytes(k);
  return k;
}

// Sequence 0x0102 gives 02 at index 4, 01 at index 5 and zeros elsewhere. Distinct sequences thus
// give distinct nonces.
std::array<uint8_t, packet_nonce_bytes> sequence_nonce(uint64_t sequence) {
  std::array<uint8_t, packet_nonce_bytes> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  return nonce;
}

// A sequence must not be used twice with the same key for different data, as the nonce depends on
// nothing else. `written` is ignored because the output length is fixed: 100 plain bytes give 116.
void seal_ietf(std::span<const uint8_t> plain, std::span<const uint8_t> associated,
               uint64_t sequence, const Key& key, std::span<uint8_t> out) {
  assert(out.size() >= plain.size() + mac_bytes);
  init_crypto();
  const auto nonce = sequence_nonce(sequence);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plain.data(), plain.size(),
                                            associated.data(), associated.size(), nullptr,
                                            nonce.data(), key.data());
}

bool open_ietf(std::span<const uint8_t> sealed, std::span<const uint8_t> associated,
               uint64_t sequence, const Key& key, std::span<uint8_t> out) {
  // Must precede the subtraction below, which would wrap for input shorter than a tag. Exactly 16
  // bytes is valid and opens to empty data.
  if (sealed.size() < mac_bytes) return false;
  assert(out.size() >= sealed.size() - mac_bytes);
  init_crypto();
  const auto nonce = sequence_nonce(sequence);
  unsigned long long written = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(),
                                                   sealed.size(), associated.data(),
                                                   associated.size(), nonce.data(),
                                                   key.data()) == 0;
}

// The caller must supply a fresh nonce for each sealing under a key; 24 bytes are enough to draw
// it at random.
void seal_xchacha(std::span<const uint8_t> plain, std::span<const uint8_t> associated,
                  const TokenNonce& nonce, const Key& key, std::span<uint8_t> out) {
  assert(out.size() >= plain.size() + mac_bytes);
  init_crypto();
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plain.data(), plain.size(),
                                             associated.data(), associated.size(), nullptr,
                                             nonce.data(), key.data());
}

// `associated` and `nonce` must equal those used for sealing, byte for byte, or the tag does not
// verify.
bool open_xchacha(std::span<const uint8_t> sealed, std::span<const uint8_t> associated,
                  const TokenNonce& nonce, const Key& key, std::span<uint8_t> out) {
  if (sealed.size() < mac_bytes) return false;
  assert(out.size() >= sealed.size() - mac_bytes);
  init_crypto();
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(),
                                                    sealed.size(), associated.data(),
                                                    associated.size(), nonce.data(),
                                                    key.data()) == 0;
}

}  // namespace net::netcode
