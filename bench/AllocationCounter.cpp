// SPDX-License-Identifier: LGPL-2.1-or-later
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace orvex_bench {
namespace {

std::atomic<long> gAllocations{0};
std::atomic<bool> gByThread{false};
constexpr int kThreads = 64;
// A slot is claimed once by the first allocation of its thread and kept until taken.
std::atomic<pthread_t> gThread[kThreads];
std::atomic<long> gThreadAllocations[kThreads];
std::atomic<long> gThreadMarked[kThreads];
// Static TLS of the program: reading it allocates nothing, inside malloc too.
__attribute__((tls_model("initial-exec"))) thread_local int tMarkedDepth = 0;

// No allocation in here: it runs inside malloc.
void counted() {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (!gByThread.load(std::memory_order_relaxed)) return;
  const pthread_t self = pthread_self();
  for (int i = 0; i < kThreads; ++i) {
    pthread_t seen = gThread[i].load(std::memory_order_relaxed);
    if (seen == 0 && gThread[i].compare_exchange_strong(seen, self)) seen = self;
    if (seen == self) {
      gThreadAllocations[i].fetch_add(1, std::memory_order_relaxed);
      if (tMarkedDepth > 0) gThreadMarked[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace

long AllocationCounter::count() { return gAllocations.load(); }

void AllocationCounter::startThreadCounts() { gByThread = true; }

void AllocationCounter::stopThreadCounts() { gByThread = false; }

std::vector<AllocationCounter::ThreadCount> AllocationCounter::takeThreadCounts() {
  std::vector<ThreadCount> counts;
  for (int i = 0; i < kThreads; ++i) {
    const pthread_t thread = gThread[i].load();
    const long allocations = gThreadAllocations[i].exchange(0);
    const long marked = gThreadMarked[i].exchange(0);
    gThread[i] = 0;
    if (thread != 0 && allocations != 0) counts.push_back({thread, allocations, marked});
  }
  return counts;
}

void AllocationCounter::beginMarked() noexcept { ++tMarkedDepth; }

void AllocationCounter::endMarked() noexcept { --tMarkedDepth; }

}  // namespace orvex_bench

// ---- The malloc family: count, then glibc's own allocator -------------------------------
// Default visibility (the project builds hidden), so that the program exports them and the
// shared libraries' calls reach them.
#pragma GCC visibility push(default)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  orvex_bench::counted();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  orvex_bench::counted();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  orvex_bench::counted();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  orvex_bench::counted();
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  orvex_bench::counted();
  return __libc_memalign(align, size);
}
void* valloc(std::size_t size) {
  orvex_bench::counted();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  orvex_bench::counted();
  return __libc_pvalloc(size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  orvex_bench::counted();
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#pragma GCC visibility pop
