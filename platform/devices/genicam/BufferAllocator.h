// SPDX-License-Identifier: LGPL-2.1-or-later
// The pool of a GenICam capture pin: as many BufferSamples as the stream has buffers, with no
// memory of their own.
#pragma once

#include <platform/base/MemoryAllocator.h>

namespace platform::genicam {

class BufferAllocator final : public MemoryAllocator {
 protected:
  // Both run under the pool's lock, which is private to the base.
  HRESULT allocateBuffers(const ALLOCATOR_PROPERTIES& props) override ORVEX_NO_THREAD_SAFETY_ANALYSIS;
  void freeBuffers() override ORVEX_NO_THREAD_SAFETY_ANALYSIS {}
};

}  // namespace platform::genicam
