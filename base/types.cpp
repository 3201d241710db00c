/*
 * Converts the system clock's reading to whole nanoseconds, with negative results raised to zero.
 */
#include "base/types.hpp"

namespace base {

Duration unix_now() {
  const auto since = std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch());
  return since < Duration::zero() ? Duration::zero() : since;
}

}  // namespace base
