// SPDX-License-Identifier: LGPL-2.1-or-later
// SampleAllocator: the pool of a capture pin whose samples are the device's own buffers (a
// V4L2 driver buffer, a GenICam stream buffer): as many `Sample`s as the stream has buffers,
// with no memory of their own. Everything else (GetBuffer waits, Decommit wakes) is the
// MemoryAllocator's. `Sample` is a MediaSample made from its allocator.
#pragma once

#include <platform/base/MemoryAllocator.h>

namespace platform {

template <class Sample>
class SampleAllocator final : public MemoryAllocator {
 protected:
  // Both run under the pool's lock (Commit, and the return of the last sample), which is
  // private to the base, so the analysis cannot name it here. Room is reserved for cBuffers
  // samples, so adding one cannot throw after it was made.
  HRESULT allocateBuffers(const ALLOCATOR_PROPERTIES& props) override ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    for (LONG i = 0; i < props.cBuffers; ++i) addSample(new Sample(this));
    return S_OK;
  }
  void freeBuffers() override ORVEX_NO_THREAD_SAFETY_ANALYSIS {}
};

}  // namespace platform
