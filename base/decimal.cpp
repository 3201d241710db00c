#include "base/decimal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace base {

double round_half_away(double value) { return std::round(value); }

std::string fixed(double value, int digits) {
  digits = std::clamp(digits, 0, 9);
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  double scale = std::pow(10.0, digits);
  double magnitude = std::fabs(value);
  double product = magnitude * scale;
  double scaled = std::round(product);
  // The product itself may round onto a tie the true value does not reach
  // (2.675 is stored just below it); its exact error decides.
  if (product - std::floor(product) == 0.5 && std::fma(magnitude, scale, -product) < 0.0) {
    scaled = std::floor(product);
  }
  // Beyond 2^53 every double is a whole number already; print it as it is.
  if (scaled >= 9007199254740992.0) return fmt::format("{:.{}f}", value, digits);
  std::string number = fmt::format("{}", static_cast<std::uint64_t>(scaled));
  if (digits > 0) {
    if (number.size() <= static_cast<std::size_t>(digits)) {
      number.insert(0, static_cast<std::size_t>(digits) + 1 - number.size(), '0');
    }
    number.insert(number.size() - static_cast<std::size_t>(digits), 1, '.');
  }
  if (std::signbit(value)) number.insert(0, 1, '-');
  return number;
}

std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace base
