// SPDX-License-Identifier: LGPL-2.1-or-later
// Replaced in a file of their own: inlined into a test they would pair new with free in the
// compiler's eyes.
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace test_alloc {
thread_local int allocationsBeforeFailure = -1;
}  // namespace test_alloc

void* operator new(std::size_t size) {
  int& left = test_alloc::allocationsBeforeFailure;
  if (left == 0) {
    left = -1;
    throw std::bad_alloc();
  }
  if (left > 0) --left;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
