#pragma once
#include <cstdint>

namespace net {

// Sent in ClientMsg::Hello; a server refuses any other.
inline constexpr uint32_t game_version = 11;

// The netcode protocol id: the eight ASCII letters "KEELBRND" read as a
// big-endian 64-bit number.
inline constexpr uint64_t protocol_id = 0x4B45454C42524E44ull;

}  // namespace net
