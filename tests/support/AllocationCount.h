// SPDX-License-Identifier: LGPL-2.1-or-later
// A test program linked with orvex_allocation_count has the global allocation functions
// replaced by ones that count every heap allocation (and still allocate with malloc, so that
// sanitizers see every block). Tests read the counts to show that a steady stream allocates
// nothing.
#pragma once

#include <cstddef>

namespace orvex_test {

// The heap allocations the whole process has made so far.
long allocationsInProcess();

// The heap allocations the calling thread has made so far.
std::size_t allocationsOnThisThread();

}  // namespace orvex_test
