/*
 * Ends the process by abort after one line on stderr.
 */
#include "base/record.hpp"

#include <cstdio>
#include <cstdlib>

namespace wire {

void encode_failed() {
  std::fputs("fatal error: messages always encode\n", stderr);
  std::abort();
}

}  // namespace wire
