// MemoryAllocator (CLSID_MemoryAllocator): a fixed pool of samples over buffers allocated
// once at Commit.
//
// SetProperties fixes count, size, alignment and prefix; Commit allocates the buffers (one
// aligned block); GetBuffer hands out a free sample, waiting while none is free; a sample
// comes back on its last Release. Decommit wakes every waiting GetBuffer with
// VFW_E_NOT_COMMITTED and frees the buffers once every sample is back. Each outstanding
// sample holds a reference on the allocator. GetBuffer and the return of a sample allocate
// nothing. All methods are thread-safe.
#pragma once

#include <platform/base/MediaSample.h>
#include <platform/comobject.h>
#include <platform/export.h>
#include <platform/filters.h>

#include <condition_variable>
#include <mutex>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace platform {

class MemoryAllocator : public ComObject<IMemAllocator> {
 public:
  MemoryAllocator();

  // E_POINTER for null arguments; VFW_E_ALREADY_COMMITTED while committed;
  // VFW_E_BUFFERS_OUTSTANDING while samples of an earlier commit are still out; VFW_E_BADALIGN
  // unless cbAlign is a power of two (0 counts as 1); E_INVALIDARG for negative values.
  // `actual` receives what the allocator will use.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  // VFW_E_SIZENOTSET without a buffer count and size; E_OUTOFMEMORY when the buffers cannot
  // be allocated. Committing again is S_OK.
  HRESULT Commit() override;
  HRESULT Decommit() override;
  // E_POINTER for a null `sample`; VFW_E_NOT_COMMITTED when not committed (also for a
  // waiting call when Decommit comes); VFW_E_TIMEOUT with AM_GBF_NOWAIT and no free sample.
  // `start`/`end` (optional) become the sample's times.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  // Called by a sample of this allocator on its last Release; E_INVALIDARG for another one.
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 protected:
  ~MemoryAllocator() override;

  // Makes the buffers for `props` and hands each to addSample. The default allocates one
  // block, aligned so that every buffer (after its prefix) starts on cbAlign. Called at
  // Commit under the allocator's lock.
  virtual HRESULT allocateBuffers(const ALLOCATOR_PROPERTIES& props);
  // Frees what allocateBuffers made, after every sample has been destroyed. Not called by
  // the destructor: a derived allocator frees what is left of its buffers in its own.
  virtual void freeBuffers();
  void addSample(BYTE* buffer, LONG size);

 private:
  void releaseAllLocked();

  std::mutex mutex_;
  std::condition_variable freed_;
  ALLOCATOR_PROPERTIES props_{0, 0, 1, 0};
  bool committed_ = false;
  bool allocated_ = false;
  int outstanding_ = 0;
  std::vector<MediaSample*> samples_;  // owned
  std::vector<MediaSample*> free_;     // capacity fixed at Commit
  void* block_ = nullptr;
};

}  // namespace platform

ORVEX_PUBLIC_END
