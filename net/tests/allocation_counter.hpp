#pragma once
// Counts the heap bytes requested through operator new on this thread while
// counting is on, so a test can bound what a piece of code allocates.
#include <cstddef>

namespace allocation_counter {

void start();
// Stops counting and returns the bytes requested since start().
size_t stop();

}  // namespace allocation_counter
