// Replaces the global operator new of the test program with one that counts;
// kept in a file of its own so that no caller sees its body.
#include "net/tests/allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local size_t counted = 0;
}  // namespace

namespace allocation_counter {

void start() {
  counted = 0;
  counting = true;
}

size_t stop() {
  counting = false;
  return counted;
}

}  // namespace allocation_counter

void* operator new(size_t size) {
  if (counting) counted += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
