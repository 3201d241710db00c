#pragma once
// Single-precision trigonometry for the movement step, computed from the
// basic operations only (additions, multiplications, divisions, an exact
// remainder), which IEEE 754 rounds the same way everywhere. The C library's
// std::sin, std::cos, std::tan and std::atan2 differ between libraries and
// versions in their last bits, so a client built elsewhere would drift from
// the server's step; these give the same bits on every platform (the game
// library is compiled without fused multiply-adds).
//
// Accuracy: within a few units in the last place for |x| up to 8192 (and
// far better than the step needs beyond: larger angles are first reduced by
// the float nearest 2π).

namespace trig {

float sin(float x);
float cos(float x);
// sin(x) / cos(x); large near odd multiples of π/2.
float tan(float x);
// The angle of (x, y) in radians, −π to π, with std::atan2's quadrants and
// signed zeros.
float atan2(float y, float x);

}  // namespace trig
