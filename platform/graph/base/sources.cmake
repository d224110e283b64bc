# SPDX-License-Identifier: LGPL-2.1-or-later
# Base classes for filters and pins, media samples and allocators, the system clock.
target_sources(orvex_platform_graph PRIVATE
  graph/base/BaseFilter.cpp
  graph/base/BaseInputPin.cpp
  graph/base/BaseOutputPin.cpp
  graph/base/BasePin.cpp
  graph/base/ClockWait.cpp
  graph/base/BaseRenderer.cpp
  graph/base/MediaSample.cpp
  graph/base/MemoryAllocator.cpp
  graph/base/OwnedMediaType.cpp
  graph/base/PushSourceFilter.cpp
  graph/base/PushSourcePin.cpp
  graph/base/SystemClock.cpp
  graph/base/TransformFilter.cpp
  graph/base/TransformInPlaceFilter.cpp
)
