/*
 * Checks at compile time that the protocol id's hexadecimal value spells its eight letters.
 */
#include "net/protocol.hpp"

static_assert(net::protocol_id == (uint64_t{'K'} << 56 | uint64_t{'E'} << 48 | uint64_t{'E'} << 40 |
                                   uint64_t{'L'} << 32 | uint64_t{'B'} << 24 | uint64_t{'R'} << 16 |
                                   uint64_t{'N'} << 8 | uint64_t{'D'}));
