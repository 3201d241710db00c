#pragma once
// Numbers as the player reads them. Every rounding to a whole number or to a
// fixed count of digits takes halves away from zero (2.5 -> 3, 0.125 -> 0.13
// at two places); printf-style formatting would round exact ties to even.

#include <cstdint>
#include <string>

namespace base {

// The nearest whole number, halves away from zero.
double round_half_away(double value);

// `value` with exactly `digits` digits after the point (0 to 9; none and no
// point for 0), halves away from zero: fixed(0.125, 2) == "0.13",
// fixed(2.5, 0) == "3", fixed(-0.04, 1) == "-0.0". Not-a-number prints "NaN"
// and infinities "inf" / "-inf".
std::string fixed(double value, int digits);

// A float to a 32-bit integer, saturating at both ends; not-a-number gives 0.
std::int32_t saturate_i32(double value);

}  // namespace base
