// SPDX-License-Identifier: LGPL-2.1-or-later
// The streaming interfaces: filters, pins, media samples, allocators, the reference clock and
// stream control. Ownership: every method that hands out an interface pointer (an out
// parameter of type I**) gives a new reference that the caller releases; pointers passed in
// are borrowed for the call.
#pragma once

#include <platform/export.h>
#include <platform/media.h>
#include <platform/storage.h>

ORVEX_PUBLIC_BEGIN

struct IFilterGraph;
struct IBaseFilter;
struct IPin;

using HEVENT = std::uintptr_t;
using HSEMAPHORE = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;

enum FILTER_STATE : int { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using _FilterState = FILTER_STATE;  // NOLINT(bugprone-reserved-identifier): the platform's spelling

enum PIN_DIRECTION : int { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
  IBaseFilter* pFilter;  // holds a reference: release it
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // holds a reference when not null: release it
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// Stream-control information (IAMStreamControl::GetInfo).
struct AM_STREAM_INFO {
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStartCookie;
  DWORD dwStopCookie;
  DWORD dwFlags;
};
enum : DWORD {
  AM_STREAM_INFO_START_DEFINED = 0x1,
  AM_STREAM_INFO_STOP_DEFINED = 0x2,
  AM_STREAM_INFO_DISCARDING = 0x4,
  AM_STREAM_INFO_STOP_SEND_EXTRA = 0x10,
};

// Flags of IMemAllocator::GetBuffer.
enum : DWORD {
  AM_GBF_PREVFRAMESKIPPED = 0x1,
  AM_GBF_NOTASYNCPOINT = 0x2,
  AM_GBF_NOWAIT = 0x4,
};

ORVEX_DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ORVEX_DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IAMStreamControl, 0x36B73881, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
ORVEX_DEFINE_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45);
ORVEX_DEFINE_GUID(CLSID_SystemClock, 0xE436EBB1, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// A clock in REFERENCE_TIME (100 ns) units.
struct IReferenceClock : IUnknown {
  ORVEX_INTERFACE(IReferenceClock, IUnknown)
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // Signals the event (an Event handle of platform/events.h) once at baseTime + streamTime.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) = 0;
  // Releases the semaphore (an Event handle) every period from startTime on.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaFilter : IPersist {
  ORVEX_INTERFACE(IMediaFilter, IPersist)
  virtual HRESULT Stop() = 0;
  // A live source answers VFW_S_CANT_CUE.
  virtual HRESULT Pause() = 0;
  // tStart: the reference time that stream time 0 corresponds to.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  // VFW_S_STATE_INTERMEDIATE when a transition has not completed within msTimeout.
  virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IEnumPins : IUnknown {
  ORVEX_INTERFACE(IEnumPins, IUnknown)
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** clone) = 0;
};

struct IBaseFilter : IMediaFilter {
  ORVEX_INTERFACE(IBaseFilter, IMediaFilter)
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called by the graph: a null graph means the filter leaves it. The filter does not hold
  // a reference on its graph (the graph owns the filter).
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  // E_NOTIMPL when the filter has no vendor text; otherwise CoTaskMemAlloc'ed text.
  virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

// Media types one at a time; each handed-out type is CoTaskMemAlloc'ed (DeleteMediaType).
struct IEnumMediaTypes : IUnknown {
  ORVEX_INTERFACE(IEnumMediaTypes, IUnknown)
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;
};

struct IPin : IUnknown {
  ORVEX_INTERFACE(IPin, IUnknown)
  // Output pins: connects to `receivePin`, with `mt` (complete, partial or null).
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
  // Input pins: accepts a connection from `connector` with a complete type.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills `mt` with a copy of the connection type (free with FreeMediaType).
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // S_OK when the pin would accept `mt` now, S_FALSE otherwise.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

// A buffer with stream data and its properties; returns to its allocator on the last Release.
struct IMediaSample : IUnknown {
  ORVEX_INTERFACE(IMediaSample, IUnknown)
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME when only the start is set.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Null `start` clears the times.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
  virtual HRESULT SetSyncPoint(BOOL syncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  // VFW_E_BUFFER_OVERFLOW beyond the buffer size.
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE and null when the type did not change since the last sample.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;  // VFW_E_MEDIA_TIME_NOT_SET
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

// A fixed pool of samples.
struct IMemAllocator : IUnknown {
  ORVEX_INTERFACE(IMemAllocator, IUnknown)
  // VFW_E_ALREADY_COMMITTED while committed; VFW_E_BUFFERS_OUTSTANDING while samples are out.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Wakes every waiting GetBuffer, which then fails with VFW_E_NOT_COMMITTED.
  virtual HRESULT Decommit() = 0;
  // Waits while the pool is empty (unless AM_GBF_NOWAIT: VFW_E_TIMEOUT).
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
  ORVEX_INTERFACE(IMemInputPin, IUnknown)
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // Delivers one sample. S_FALSE: stop sending (end of stream, flushing or stopped).
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_OK when Receive may block.
  virtual HRESULT ReceiveCanBlock() = 0;
};

// Starting and stopping one pin's stream at given reference times.
struct IAMStreamControl : IUnknown {
  ORVEX_INTERFACE(IAMStreamControl, IUnknown)
  // Null `start`: start now; a value of MAXLONGLONG: cancel the start.
  virtual HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) = 0;
  virtual HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) = 0;
  virtual HRESULT GetInfo(AM_STREAM_INFO* info) = 0;
};

inline constexpr LONGLONG MAXLONGLONG = 0x7FFFFFFFFFFFFFFFLL;

ORVEX_PUBLIC_END
