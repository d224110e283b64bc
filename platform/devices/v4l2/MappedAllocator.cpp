// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/MappedAllocator.h"

#include "devices/v4l2/MappedSample.h"

namespace platform::v4l2 {

HRESULT MappedAllocator::allocateBuffers(const ALLOCATOR_PROPERTIES& props) {
  // Room is reserved for cBuffers samples, so adding one cannot throw after it was made.
  for (LONG i = 0; i < props.cBuffers; ++i) addSample(new MappedSample(this));
  return S_OK;
}

}  // namespace platform::v4l2
