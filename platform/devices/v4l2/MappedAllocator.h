// SPDX-License-Identifier: LGPL-2.1-or-later
// The pool of a V4L2 capture pin: as many MappedSamples as the stream has driver buffers,
// with no memory of their own. Everything else (GetBuffer waits, Decommit wakes) is the
// MemoryAllocator's.
#pragma once

#include <platform/base/MemoryAllocator.h>

namespace platform::v4l2 {

class MappedAllocator final : public MemoryAllocator {
 protected:
  // Both run under the pool's lock (Commit, and the return of the last sample), which is
  // private to the base, so the analysis cannot name it here.
  HRESULT allocateBuffers(const ALLOCATOR_PROPERTIES& props) override ORVEX_NO_THREAD_SAFETY_ANALYSIS;
  void freeBuffers() override ORVEX_NO_THREAD_SAFETY_ANALYSIS {}
};

}  // namespace platform::v4l2
