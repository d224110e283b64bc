// SPDX-License-Identifier: LGPL-2.1-or-later
// Counts the process's heap allocations for the bench programs. AllocationCounter.cpp
// replaces the malloc family (malloc, calloc, realloc, memalign, aligned_alloc, valloc,
// pvalloc, posix_memalign; free alongside) with functions that count the call and go on to
// glibc's own allocator (__libc_malloc and its kin), so nothing else changes. operator new and
// the platform's allocators end in this family. The functions have default visibility and
// the program exports them (bench/CMakeLists.txt), so calls from the shared libraries
// (libstdc++, libavcodec's and libavformat's av_malloc, Aravis) are counted too, not only
// the program's own.
//
// A program that links this object must not be built with AddressSanitizer or
// ThreadSanitizer: they replace the same functions, and memory from glibc handed to their
// free would be taken for a foreign block. The sanitizer presets build no bench programs.
#pragma once

#include <pthread.h>

#include <vector>

namespace orvex_bench {

class AllocationCounter {
 public:
  // Calls of the malloc family since the program started, on every thread. The counting is
  // relaxed: a reading taken while other threads allocate may miss their latest calls.
  static long count();

  // What one thread allocated while threads were being recorded.
  struct ThreadCount {
    pthread_t thread;
    long allocations;
    long marked;  // of them, made between beginMarked and endMarked
  };
  // From now on each allocation is also counted against the thread that makes it, for the
  // first 64 threads that allocate.
  static void startThreadCounts();
  // Stops counting by thread. The counts stay until takeThreadCounts.
  static void stopThreadCounts();
  // The threads that allocated since startThreadCounts, in the order they first did, and
  // clears them for the next recording. Call it after stopThreadCounts: the list it builds
  // allocates, and a thread that ended may since have been followed by one with its id.
  static std::vector<ThreadCount> takeThreadCounts();

  // Between these (they nest) the calling thread's allocations also count as marked in its
  // ThreadCount: a program marks the calls into a library whose allocations it tells apart
  // from the caller's own. Allocates nothing.
  static void beginMarked() noexcept;
  static void endMarked() noexcept;
};

}  // namespace orvex_bench
