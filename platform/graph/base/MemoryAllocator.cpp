// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/MemoryAllocator.h>
#include <platform/boundary.h>

#include "graph/GraphClasses.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace platform {

namespace {
constexpr std::size_t kMinBlockAlign = 64;  // cache line, and enough for any SIMD row code
constexpr LONG kMaxBuffers = 4096;

std::size_t roundUp(std::size_t value, std::size_t align) { return (value + align - 1) / align * align; }
}  // namespace

MemoryAllocator::MemoryAllocator() = default;

MemoryAllocator::~MemoryAllocator() {
  // Every sample is back (each outstanding one held a reference). A derived allocator has
  // freed its own buffers in its destructor; only the default block can be left here.
  for (MediaSample* sample : samples_) delete sample;
  std::free(block_);
}

HRESULT MemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  MutexLock lock(mutex_);
  if (committed_.load()) return VFW_E_ALREADY_COMMITTED;
  if (outstanding_.load() > 0) return VFW_E_BUFFERS_OUTSTANDING;
  const LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
  if (align < 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  if (request->cBuffers > kMaxBuffers) return E_INVALIDARG;
  if (allocated_) releaseAllLocked();  // buffers of an earlier commit that all came back
  props_ = ALLOCATOR_PROPERTIES{request->cBuffers, request->cbBuffer, align, request->cbPrefix};
  *actual = props_;
  return S_OK;
}

HRESULT MemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (props == nullptr) return E_POINTER;
  MutexLock lock(mutex_);
  *props = props_;
  return S_OK;
}

HRESULT MemoryAllocator::Commit() {
  MutexLock lock(mutex_);
  if (committed_.load()) return S_OK;
  if (props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  if (!allocated_) {
    // Caught here, not at the boundary: what was allocated before the failure goes back.
    HRESULT hr = S_OK;
    try {
      samples_.reserve(static_cast<std::size_t>(props_.cBuffers));
      hr = allocateBuffers(props_);
      if (SUCCEEDED(hr)) {
        std::vector<std::atomic<MediaSample*>> slots(samples_.size());
        slots_.swap(slots);
      }
    } catch (...) {
      hr = hresultFromCurrentException();
    }
    if (FAILED(hr)) {
      releaseAllLocked();
      return hr;
    }
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      samples_[i]->slot_ = i;
      slots_[i].store(samples_[i], std::memory_order_relaxed);
    }
    slotCount_ = samples_.size();
    nextSlot_.store(0, std::memory_order_relaxed);
    allocated_ = true;
  }
  committed_.store(true);
  return S_OK;
}

HRESULT MemoryAllocator::Decommit() {
  {
    MutexLock lock(mutex_);
    if (!committed_.load()) return S_OK;
    committed_.store(false);
    if (outstanding_.load() == 0) releaseAllLocked();
  }
  freed_.notifyAll();
  return S_OK;
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  // Counted first, so that a Decommit that comes now leaves the samples (and slots) alone.
  outstanding_.fetch_add(1);
  if (!committed_.load()) {
    cancelReservation();
    return VFW_E_NOT_COMMITTED;
  }
  MediaSample* taken = takeFree();
  if (taken == nullptr) {
    if ((flags & AM_GBF_NOWAIT) != 0) {
      cancelReservation();
      return VFW_E_TIMEOUT;
    }
    MutexLock lock(mutex_);
    waiting_.fetch_add(1);
    // A return that came before the count went up did not look for waiters; the search
    // after it finds what it gave back.
    while (committed_.load() && (taken = takeFree()) == nullptr) freed_.wait(lock);
    waiting_.fetch_sub(1);
    if (taken == nullptr) {
      cancelReservationLocked();
      return VFW_E_NOT_COMMITTED;
    }
  }
  // Qualified: neither class overrides them, and these run for every sample.
  ComObject<IMemAllocator>::AddRef();  // held by the outstanding sample, dropped when it comes back
  taken->ComObject<IMediaSample>::AddRef();
  if (start != nullptr) taken->SetTime(start, end);
  *sample = taken;
  return S_OK;
}

MediaSample* MemoryAllocator::takeFree() {
  const std::size_t n = slotCount_;
  std::size_t i = nextSlot_.load(std::memory_order_relaxed);
  if (i >= n) i = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (slots_[i].load() != nullptr) {  // seq_cst: a waiter that counted itself must see a return
      if (MediaSample* found = slots_[i].exchange(nullptr)) {
        nextSlot_.store(i + 1, std::memory_order_relaxed);
        return found;
      }
    }
    if (++i == n) i = 0;
  }
  return nullptr;
}

void MemoryAllocator::cancelReservation() {
  if (outstanding_.fetch_sub(1) != 1 || committed_.load()) return;
  MutexLock lock(mutex_);
  if (!committed_.load() && outstanding_.load() == 0 && allocated_) releaseAllLocked();
}

void MemoryAllocator::cancelReservationLocked() {
  if (outstanding_.fetch_sub(1) == 1 && !committed_.load() && allocated_) releaseAllLocked();
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* sample) {
  auto* ours = dynamic_cast<MediaSample*>(sample);
  if (ours == nullptr || ours->allocator_ != this) return E_INVALIDARG;
  recycle(ours);
  return S_OK;
}

void MemoryAllocator::recycle(MediaSample* sample) {
  sample->reset();
  slots_[sample->slot_].store(sample);
  const int left = outstanding_.fetch_sub(1) - 1;
  // The lock only when somebody needs to hear of it: a waiting GetBuffer, or a Decommit
  // that left the freeing of the buffers to the last sample back.
  if (waiting_.load() > 0 || (left == 0 && !committed_.load())) {
    {
      MutexLock lock(mutex_);
      if (!committed_.load() && outstanding_.load() == 0 && allocated_) releaseAllLocked();
    }
    freed_.notifyAll();
  }
  ComObject<IMemAllocator>::Release();  // may destroy the allocator: nothing after this
}

HRESULT MemoryAllocator::allocateBuffers(const ALLOCATOR_PROPERTIES& props) {
  const std::size_t align = static_cast<std::size_t>(props.cbAlign);
  const std::size_t prefix = static_cast<std::size_t>(props.cbPrefix);
  const std::size_t size = static_cast<std::size_t>(props.cbBuffer);
  const std::size_t count = static_cast<std::size_t>(props.cBuffers);
  // Each buffer starts on `align`, with its prefix in front of it and after the previous one.
  const std::size_t first = roundUp(prefix, align);
  const std::size_t stride = roundUp(prefix + size, align);
  if (stride > (SIZE_MAX - first - size) / count) return E_OUTOFMEMORY;
  const std::size_t total = first + stride * (count - 1) + size;
  void* block = nullptr;
  if (posix_memalign(&block, std::max(align, kMinBlockAlign), total) != 0) return E_OUTOFMEMORY;
  block_ = block;
  auto* base = static_cast<BYTE*>(block);
  for (std::size_t i = 0; i < count; ++i) addSample(base + first + i * stride, props.cbBuffer);
  return S_OK;
}

void MemoryAllocator::freeBuffers() {
  std::free(block_);
  block_ = nullptr;
}

void MemoryAllocator::addSample(BYTE* buffer, LONG size) { samples_.push_back(new MediaSample(this, buffer, size)); }

void MemoryAllocator::addSample(MediaSample* sample) { samples_.push_back(sample); }

void MemoryAllocator::releaseAllLocked() {
  // No sample is out and no GetBuffer holds a reservation: nobody looks at the slots.
  std::vector<std::atomic<MediaSample*>>().swap(slots_);
  slotCount_ = 0;
  for (MediaSample* sample : samples_) delete sample;
  samples_.clear();
  if (allocated_ || block_ != nullptr) freeBuffers();
  allocated_ = false;
}

}  // namespace platform

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::detail::memoryAllocatorClass() {
  return {CLSID_MemoryAllocator, L"Memory Allocator", engineFactory<MemoryAllocator>(), nullptr, {}};
}
