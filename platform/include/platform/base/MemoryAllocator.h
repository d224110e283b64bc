// SPDX-License-Identifier: LGPL-2.1-or-later
// MemoryAllocator (CLSID_MemoryAllocator): a fixed pool of samples over buffers allocated
// once at Commit.
//
// SetProperties fixes count, size, alignment and prefix; Commit allocates the buffers (one
// aligned block); GetBuffer hands out a free sample, waiting while none is free; a sample
// comes back on its last Release. Decommit wakes every waiting GetBuffer with
// VFW_E_NOT_COMMITTED and frees the buffers once every sample is back. Each outstanding
// sample holds a reference on the allocator. GetBuffer and the return of a sample allocate
// nothing. All methods are thread-safe.
//
// Handing out and taking back a sample take no lock while a sample is free and the pool
// stays committed: every sample has a slot of its own that holds it while it is free, and
// GetBuffer takes it out of the slot with one atomic exchange. The lock is for the
// configuration, for a GetBuffer that has to wait and for the last sample back after a
// Decommit.
#pragma once

#include <platform/base/MediaSample.h>
#include <platform/comobject.h>
#include <platform/export.h>
#include <platform/filters.h>

#include <platform/sync.h>

#include <atomic>
#include <cstddef>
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
  // Takes back a sample of this allocator (as its last Release does); E_INVALIDARG for
  // another one.
  HRESULT ReleaseBuffer(IMediaSample* sample) final;

 protected:
  ~MemoryAllocator() override;

  // Makes the buffers for `props` and hands each to addSample. The default allocates one
  // block, aligned so that every buffer (after its prefix) starts on cbAlign. Called at
  // Commit under the allocator's lock.
  virtual HRESULT allocateBuffers(const ALLOCATOR_PROPERTIES& props) ORVEX_REQUIRES(mutex_);
  // Frees what allocateBuffers made, after every sample has been destroyed. Not called by
  // the destructor: a derived allocator frees what is left of its buffers in its own. Called
  // under the allocator's lock.
  virtual void freeBuffers() ORVEX_REQUIRES(mutex_);
  void addSample(BYTE* buffer, LONG size) ORVEX_REQUIRES(mutex_);
  // Adds a sample of a derived class (made with this allocator); the allocator owns it.
  void addSample(MediaSample* sample) ORVEX_REQUIRES(mutex_);

 private:
  friend class MediaSample;
  // The last Release of one of this allocator's samples.
  void recycle(MediaSample* sample);
  // A free sample out of its slot, or null; the caller holds a reservation (outstanding_).
  MediaSample* takeFree();
  // Gives back a reservation of a GetBuffer that got no sample.
  void cancelReservation();
  void cancelReservationLocked() ORVEX_REQUIRES(mutex_);
  void releaseAllLocked() ORVEX_REQUIRES(mutex_);

  Mutex mutex_;
  CondVar freed_;
  ALLOCATOR_PROPERTIES props_ ORVEX_GUARDED_BY(mutex_){0, 0, 1, 0};
  bool allocated_ ORVEX_GUARDED_BY(mutex_) = false;
  std::vector<MediaSample*> samples_ ORVEX_GUARDED_BY(mutex_);  // owned
  void* block_ ORVEX_GUARDED_BY(mutex_) = nullptr;
  // Made at Commit under the lock before committed_ is set, and dropped only when no sample
  // is out and no GetBuffer holds a reservation: GetBuffer reads them without the lock
  // after it has seen committed_ with its reservation counted.
  std::vector<std::atomic<MediaSample*>> slots_;
  std::size_t slotCount_ = 0;
  std::atomic<std::size_t> nextSlot_{0};  // where the next search starts
  // Sequentially consistent, so that of a Decommit and a GetBuffer (or a sample's return)
  // that meet, at least one sees the other: committed_ is written under the lock and read
  // without it; outstanding_ counts samples out plus GetBuffer calls under way.
  std::atomic<bool> committed_{false};
  std::atomic<int> outstanding_{0};
  std::atomic<int> waiting_{0};  // GetBuffer calls asleep for a free sample
};

}  // namespace platform

ORVEX_PUBLIC_END
