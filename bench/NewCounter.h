// SPDX-License-Identifier: LGPL-2.1-or-later
// Counts the calls of the global operator new (and new[]) apart from the malloc family, for a
// bench program that wants the C++ side of its allocations on its own: NewCounter.cpp
// replaces them with versions that count and take their memory from malloc, which
// AllocationCounter counts as well. The aligned forms are not replaced; libstdc++'s go to
// aligned_alloc, so only AllocationCounter sees them. Only the programs that compile this file
// in replace operator new.
#pragma once

namespace orvex_bench {

class NewCounter {
 public:
  // Calls of operator new and operator new[] since the program started, on every thread.
  static long count();
};

}  // namespace orvex_bench
