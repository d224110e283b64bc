// SPDX-License-Identifier: LGPL-2.1-or-later
#include "NewCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvex_bench {
namespace {
// Constant-initialized, so allocations made during other files' static initialization are counted
// too.
std::atomic<long> gNews{0};
}  // namespace

long NewCounter::count() { return gNews.load(); }

}  // namespace orvex_bench

#pragma GCC visibility push(default)
void* operator new(std::size_t size) {
  orvex_bench::gNews.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhaustion and throw, so a zero size asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Adds no count itself: the forwarded call counts it once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC visibility pop
