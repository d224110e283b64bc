// SPDX-License-Identifier: LGPL-2.1-or-later
// The ring-buffer sample grabber (CLSID_MediaSampleGrabber): an in-place filter that shows
// every sample to an IMediaSampleGrabberCB and copies each into the next buffer of a ring the
// caller owns, counting every frame it could not copy.
//
// The ring. SetRingBuffer(count, size, 1, 0, buffers) hands the filter `count` buffers of
// `size` bytes each, every one 8-byte aligned. A buffer is one slot: a 64-byte header
// (MEDIA_SAMPLE_RING_SLOT) and then the frame, so a slot takes frames of up to size - 64
// bytes. Frames go to the slots in ring order 0, 1, ..., count - 1, 0, ...
//
// Who owns a slot is its header's `state`, read and written atomically (acquire/release):
//   FREE    the filter may write it (every slot starts FREE);
//   WRITING the filter is copying a frame into it;
//   READY   a frame is complete: the caller owns the slot until it stores FREE.
// A caller reads a slot when it sees READY (load with acquire), and gives it back by storing
// FREE (with release) when it is done with the bytes: mediaSampleRingSlotState and
// mediaSampleRingSlotRelease below do exactly that. The filter never writes a slot that is
// not FREE, so a slot the caller holds is never overwritten under it.
//
// Drops. When the next slot is still held by the caller, or the frame is larger than a slot,
// the frame is not copied and the filter stays at that slot (the caller keeps reading in
// ring order); the drop is counted (IMediaSampleRingStatus) and shows as a gap in the
// sequence numbers of the copied frames.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>
#include <platform/unknown.h>

#include <atomic>
#include <cstdint>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_MediaSampleGrabber, 0x33873EDD, 0x7010, 0x46D0, 0x90, 0x3C, 0x69, 0x05, 0x55, 0xB0, 0x4F, 0xF9);
ORVEX_DEFINE_GUID(IID_IMediaSampleGrabber, 0x8328BE70, 0xAE86, 0x4685, 0x85, 0xF7, 0x7E, 0xC2, 0xB3, 0xC9, 0x41, 0x5E);
ORVEX_DEFINE_GUID(IID_IMediaSampleGrabberCB, 0x53304648, 0x53CC, 0x424F, 0xB6, 0x03, 0x30, 0xC9, 0xBF, 0x4D, 0x6D,
                  0x77);
ORVEX_DEFINE_GUID(IID_IMediaSampleRingStatus, 0x5B1F3A60, 0x9C2D, 0x4E7A, 0x8B, 0x41, 0x27, 0xD6, 0x0E, 0x93, 0xA5,
                  0x1C);

// Called once per sample on the streaming thread, synchronously, after the sample has been
// copied into the ring (when one is set). The result is ignored.
struct IMediaSampleGrabberCB : IUnknown {
  ORVEX_INTERFACE(IMediaSampleGrabberCB, IUnknown)
  // `filter` delivers the sample; `sample` is lent for the duration of the call.
  virtual HRESULT SampleCB(IBaseFilter* filter, IMediaSample* sample) = 0;
};

enum : std::uint32_t {
  MEDIA_SAMPLE_RING_FREE = 0,
  MEDIA_SAMPLE_RING_WRITING = 1,
  MEDIA_SAMPLE_RING_READY = 2,
};
enum : std::uint32_t { MEDIA_SAMPLE_RING_START_VALID = 1, MEDIA_SAMPLE_RING_STOP_VALID = 2 };
// The layout of the slots, the third value of SetRingBuffer.
enum : DWORD { MEDIA_SAMPLE_RING_LAYOUT = 1 };
inline constexpr DWORD MEDIA_SAMPLE_RING_HEADER_BYTES = 64;

// The header at the start of each slot; the frame follows at MEDIA_SAMPLE_RING_HEADER_BYTES.
// The fields other than `state` are written before READY is published and are the caller's
// to read while it holds the slot.
struct MEDIA_SAMPLE_RING_SLOT {
  std::uint32_t state;     // MEDIA_SAMPLE_RING_*; atomic access only
  std::uint32_t length;    // bytes of the frame
  std::uint64_t sequence;  // the sample's number among those delivered since SetRingBuffer, from 0
  std::int64_t start;      // the sample's times (REFERENCE_TIME, stream time), see timeFlags
  std::int64_t stop;
  std::uint32_t timeFlags;  // MEDIA_SAMPLE_RING_START_VALID | MEDIA_SAMPLE_RING_STOP_VALID
  std::uint32_t reserved[7];
};
static_assert(sizeof(MEDIA_SAMPLE_RING_SLOT) == MEDIA_SAMPLE_RING_HEADER_BYTES);

// The slot's state, read with acquire: READY makes the header and the frame visible.
inline std::uint32_t mediaSampleRingSlotState(BYTE* slot) noexcept {
  return std::atomic_ref<std::uint32_t>(reinterpret_cast<MEDIA_SAMPLE_RING_SLOT*>(slot)->state)
      .load(std::memory_order_acquire);
}
// Gives a READY slot back to the filter; the caller touches its bytes no more.
inline void mediaSampleRingSlotRelease(BYTE* slot) noexcept {
  std::atomic_ref<std::uint32_t>(reinterpret_cast<MEDIA_SAMPLE_RING_SLOT*>(slot)->state)
      .store(MEDIA_SAMPLE_RING_FREE, std::memory_order_release);
}
inline MEDIA_SAMPLE_RING_SLOT* mediaSampleRingSlotHeader(BYTE* slot) noexcept {
  return reinterpret_cast<MEDIA_SAMPLE_RING_SLOT*>(slot);
}
inline BYTE* mediaSampleRingSlotFrame(BYTE* slot) noexcept { return slot + MEDIA_SAMPLE_RING_HEADER_BYTES; }

// The control interface; every method may be called from any thread, also while streaming.
struct IMediaSampleGrabber : IUnknown {
  ORVEX_INTERFACE(IMediaSampleGrabber, IUnknown)
  // What the input accepts from the next connection on (a partial type matches what it
  // leaves GUID_NULL); until one is set, any video type. E_POINTER for null.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  // Into a caller-owned structure (FreeMediaType): the input's connection type while it is
  // connected, else the type set (MEDIATYPE_Video and nothing else when none was). E_POINTER.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* type) = 0;
  // The one callback (the filter holds a reference); null removes it. A call already under
  // way on the streaming thread may still finish after this returns.
  virtual HRESULT SetCallback(IMediaSampleGrabberCB* callback) = 0;
  // Sets the ring (see the top of this file): `count` buffers of `size` bytes, `layout`
  // MEDIA_SAMPLE_RING_LAYOUT, `reserved` 0. Every slot is made FREE and the counts and
  // sequence numbers start again from 0. E_POINTER for null buffers, E_INVALIDARG for a count
  // of 0, a misaligned buffer or other layout values, VFW_E_BUFFER_OVERFLOW when a slot is
  // smaller than its header or, while connected, than the connection's frames.
  virtual HRESULT SetRingBuffer(DWORD count, DWORD size, DWORD layout, DWORD reserved, BYTE** buffers) = 0;
  // Lets go of the ring: when it returns, the filter writes the buffers no more (a copy under
  // way has finished). The counts stay readable. S_OK also without a ring.
  virtual HRESULT ResetRingBuffer() = 0;
};

// The ring's counts since the last SetRingBuffer (or since the filter was made).
struct MEDIA_SAMPLE_RING_COUNTS {
  std::uint64_t delivered;        // samples that reached the filter
  std::uint64_t copied;           // frames copied into a slot
  std::uint64_t droppedBusy;      // not copied: the next slot was still the caller's
  std::uint64_t droppedTooSmall;  // not copied: the frame was larger than a slot
};

// On the same filter as IMediaSampleGrabber. Delivered counts samples whether a ring is set
// or not; copied + droppedBusy + droppedTooSmall counts those that met a ring.
struct IMediaSampleRingStatus : IUnknown {
  ORVEX_INTERFACE(IMediaSampleRingStatus, IUnknown)
  // E_POINTER for null.
  virtual HRESULT GetRingCounts(MEDIA_SAMPLE_RING_COUNTS* counts) = 0;
};

ORVEX_PUBLIC_END
