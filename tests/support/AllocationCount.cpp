// SPDX-License-Identifier: LGPL-2.1-or-later
// Replaced in a file of their own: inlined into a test, the compiler would pair a new
// expression with free and warn.
#include "AllocationCount.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counts calls to the global operator new, for the process and for the calling thread, and passes
// them on to malloc or aligned_alloc. The array forms forward to the single-object forms, so each
// call is counted once. The count rises before the memory is requested, so a failed call counts
// too, and deleting lowers nothing: a test compares two readings.
std::atomic<long> processAllocations{0};
thread_local std::size_t threadAllocations = 0;

void count() {
  // Relaxed order is enough, as the counter guards no other data.
  processAllocations.fetch_add(1, std::memory_order_relaxed);
  ++threadAllocations;
}

[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

namespace orvex_test {

long allocationsInProcess() { return processAllocations.load(); }

std::size_t allocationsOnThisThread() { return threadAllocations; }

}  // namespace orvex_test

void* operator new(std::size_t size) {
  count();
  // malloc(0) may return null, which would look like a failure here, so zero asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) {
  count();
  const std::size_t a = static_cast<std::size_t>(align);
  // Rounds the size up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become
  // 128, and 0 becomes 64.
  if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
