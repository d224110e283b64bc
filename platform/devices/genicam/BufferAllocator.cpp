// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/BufferAllocator.h"

#include "devices/genicam/BufferSample.h"

namespace platform::genicam {

// Fills the pool with one BufferSample per requested buffer; each has no data until it is bound.
HRESULT BufferAllocator::allocateBuffers(const ALLOCATOR_PROPERTIES& props) {
  for (LONG i = 0; i < props.cBuffers; ++i) addSample(new BufferSample(this));
  return S_OK;
}

}  // namespace platform::genicam
