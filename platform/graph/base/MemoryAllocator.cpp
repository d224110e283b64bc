#include <platform/base/MemoryAllocator.h>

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
  std::lock_guard<std::mutex> lock(mutex_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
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
  std::lock_guard<std::mutex> lock(mutex_);
  *props = props_;
  return S_OK;
}

HRESULT MemoryAllocator::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (committed_) return S_OK;
  if (props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  if (!allocated_) {
    samples_.reserve(static_cast<std::size_t>(props_.cBuffers));
    free_.reserve(static_cast<std::size_t>(props_.cBuffers));
    HRESULT hr = allocateBuffers(props_);
    if (FAILED(hr)) {
      releaseAllLocked();
      return hr;
    }
    allocated_ = true;
  }
  committed_ = true;
  return S_OK;
}

HRESULT MemoryAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!committed_) return S_OK;
    committed_ = false;
    if (outstanding_ == 0) releaseAllLocked();
  }
  freed_.notify_all();
  return S_OK;
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  MediaSample* taken = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!committed_) return VFW_E_NOT_COMMITTED;
      if (!free_.empty()) break;
      if ((flags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
      freed_.wait(lock);
    }
    taken = free_.back();
    free_.pop_back();
    ++outstanding_;
  }
  AddRef();  // held by the outstanding sample, dropped when it comes back
  taken->AddRef();
  if (start != nullptr) taken->SetTime(start, end);
  *sample = taken;
  return S_OK;
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* sample) {
  auto* ours = dynamic_cast<MediaSample*>(sample);
  if (ours == nullptr || ours->allocator() != this) return E_INVALIDARG;
  ours->reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(ours);
    --outstanding_;
    if (!committed_ && outstanding_ == 0) releaseAllLocked();
  }
  freed_.notify_one();
  Release();  // may destroy the allocator: nothing after this
  return S_OK;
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

void MemoryAllocator::addSample(BYTE* buffer, LONG size) {
  auto* sample = new MediaSample(this, buffer, size);
  samples_.push_back(sample);
  free_.push_back(sample);
}

void MemoryAllocator::releaseAllLocked() {
  for (MediaSample* sample : samples_) delete sample;
  samples_.clear();
  free_.clear();
  if (allocated_ || block_ != nullptr) freeBuffers();
  allocated_ = false;
}

}  // namespace platform

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::detail::memoryAllocatorClass() {
  return {CLSID_MemoryAllocator, L"Memory Allocator", engineFactory<MemoryAllocator>(), nullptr, {}};
}
