#pragma once
#include <cstdint>

namespace net {

// Sent in ClientMsg::Hello; a server refuses any other.
inline constexpr uint32_t game_version = 11;

// The netcode protocol id: the eight ASCII letters "KEELBRND" read as a
// big-endian 64-bit number.
inline constexpr uint64_t protocol_id = 0x4B45454C42524E44ull;

// The connect key both programs use unless configured otherwise ("connect_key"
// in server.toml, and the client's own setting). Kept here once, as the
// settings' default, in the text form the settings take.
inline constexpr const char* default_connect_key =
    "f0abadb0ca4bd9620ef5125c75a121e6fa006386dd49c57f07f1dd4430b03857";

}  // namespace net
