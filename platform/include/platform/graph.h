// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter graph manager, its control and event interfaces, the filter mapper and the
// running object table.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>
#include <platform/registry.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(CLSID_FilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
ORVEX_DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(IID_IGraphConfig, 0x03A1EB8E, 0x32BF, 0x4245, 0x85, 0x02, 0x11, 0x4D, 0x08, 0xA9, 0xCB, 0x88);
ORVEX_DEFINE_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
ORVEX_DEFINE_GUID(IID_IRunningObjectTable, 0x00000010, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Event codes posted to a graph's queue (param1, param2 as noted).
enum : LONG {
  EC_COMPLETE = 0x01,  // result code, the renderer (0 when the graph posts it)
  EC_USERABORT = 0x02,
  EC_ERRORABORT = 0x03,  // the failing result code
  EC_TIME = 0x04,
  EC_REPAINT = 0x05,
  EC_STREAM_ERROR_STOPPED = 0x06,
  EC_STREAM_ERROR_STILLPLAYING = 0x07,
  EC_ERROR_STILLPLAYING = 0x08,
  EC_PALETTE_CHANGED = 0x09,
  EC_VIDEO_SIZE_CHANGED = 0x0A,
  EC_QUALITY_CHANGE = 0x0B,
  EC_SHUTTING_DOWN = 0x0C,
  EC_CLOCK_CHANGED = 0x0D,
  EC_PAUSED = 0x0E,
  EC_OPENING_FILE = 0x10,
  EC_BUFFERING_DATA = 0x11,
  EC_FULLSCREEN_LOST = 0x12,
  EC_ACTIVATE = 0x13,
  EC_NEED_RESTART = 0x14,
  EC_WINDOW_DESTROYED = 0x15,
  EC_DISPLAY_CHANGED = 0x16,
  EC_STARVATION = 0x17,
  EC_OLE_EVENT = 0x18,
  EC_NOTIFY_WINDOW = 0x19,
  EC_STREAM_CONTROL_STOPPED = 0x1A,  // the pin, the cookie
  EC_STREAM_CONTROL_STARTED = 0x1B,  // the pin, the cookie
  EC_END_OF_SEGMENT = 0x1C,
  EC_SEGMENT_STARTED = 0x1D,
  EC_LENGTH_CHANGED = 0x1E,
  EC_DEVICE_LOST = 0x1F,  // the filter's IUnknown, 0 lost / 1 back
  EC_STEP_COMPLETE = 0x24,
  EC_TIMECODE_AVAILABLE = 0x30,
  EC_EXTDEVICE_MODE_CHANGE = 0x31,
  EC_STATE_CHANGE = 0x32,  // the new FILTER_STATE
  EC_GRAPH_CHANGED = 0x50,
  EC_CLOCK_UNSET = 0x51,
  EC_USER = 0x8000,
};

struct IEnumFilters : IUnknown {
  ORVEX_INTERFACE(IEnumFilters, IUnknown)
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** clone) = 0;
};

struct IFilterGraph : IUnknown {
  ORVEX_INTERFACE(IFilterGraph, IUnknown)
  // Adds a filter under a name unique in the graph: a null or empty name gets one made up, a
  // taken name gets a number appended (VFW_S_DUPLICATE_NAME). The graph holds a reference.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  // Disconnects the filter's pins and drops it. VFW_E_NOT_STOPPED while the graph runs.
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Connects two pins of filters in this graph with no intermediate filters.
  virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  // Disconnects one pin (its peer is disconnected separately).
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  ORVEX_INTERFACE(IGraphBuilder, IFilterGraph)
  // Directly, or through registered transform filters (by merit) inserted as needed.
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  // Builds the rest of the graph downstream of an output pin, ending in renderers.
  virtual HRESULT Render(IPin* output) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};

struct IMediaControl : IUnknown {
  ORVEX_INTERFACE(IMediaControl, IUnknown)
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT StopWhenReady() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
  virtual HRESULT RenderFile(BSTR file) = 0;
};

struct IMediaEvent : IUnknown {
  ORVEX_INTERFACE(IMediaEvent, IUnknown)
  // An Event handle (platform/events.h) signalled while the queue holds events.
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  // Takes the next event; E_ABORT when none arrives within msTimeout.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on time-out.
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  ORVEX_INTERFACE(IMediaEventEx, IMediaEvent)
  virtual HRESULT SetNotifyWindow(LONG_PTR window, LONG message, LONG_PTR instanceData) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

// How filters post events to the graph they are in (QueryInterface on the graph).
struct IMediaEventSink : IUnknown {
  ORVEX_INTERFACE(IMediaEventSink, IUnknown)
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IGraphConfig : IUnknown {
  ORVEX_INTERFACE(IGraphConfig, IUnknown)
  // The reference time at which the running graph's stream time was 0.
  virtual HRESULT GetStartTime(REFERENCE_TIME* start) = 0;
};

struct IFilterMapper2 : IUnknown {
  ORVEX_INTERFACE(IFilterMapper2, IUnknown)
  // Monikers of the registered filters that match, best merit first. Media types are pairs
  // (major type, subtype) with GUID_NULL as a wildcard; null mediums or pin categories match
  // anything.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** result, DWORD flags, BOOL exactMatch, DWORD minimumMerit,
                                      BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                      const REGPINMEDIUM* inputMedium, const CLSID* inputPinCategory, BOOL render,
                                      BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                                      const REGPINMEDIUM* outputMedium, const CLSID* outputPinCategory) = 0;
};

struct IRunningObjectTable : IUnknown {
  ORVEX_INTERFACE(IRunningObjectTable, IUnknown)
  virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT Revoke(DWORD cookie) = 0;
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** monikers) = 0;
};
enum : DWORD { ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1, ROTFLAGS_ALLOWANYCLIENT = 0x2 };

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
// An item moniker whose display name is delimiter + item.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);

ORVEX_PUBLIC_END
