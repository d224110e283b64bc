// SPDX-License-Identifier: LGPL-2.1-or-later
// The test program's allocation functions are replaced (AllocationFailure.cpp) so that a
// test can make one allocation on its own thread fail with std::bad_alloc.
#pragma once

namespace test_alloc {

// n >= 0: the next n allocations of this thread pass, the one after throws std::bad_alloc
// and sets the value back to -1. -1: nothing fails.
extern thread_local int allocationsBeforeFailure;

}  // namespace test_alloc
