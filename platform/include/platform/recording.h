// SPDX-License-Identifier: LGPL-2.1-or-later
// The recording filters: the AVI multiplexer and the file writer, their class identifiers and
// control interfaces.
//
// The multiplexer's output is a byte stream (MEDIATYPE_Stream, MEDIASUBTYPE_Avi) of
// positioned writes: each sample carries bytes whose start time is their byte offset in the
// file and whose end time is offset + length. The file writer writes every sample it
// receives at that offset. docs/platform/recording.md describes both.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_AviDest, 0xE2510970, 0xF137, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
ORVEX_DEFINE_GUID(CLSID_FileWriter, 0x8596E5F0, 0x0DA5, 0x11D0, 0xBD, 0x21, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
ORVEX_DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
ORVEX_DEFINE_GUID(IID_IFileSinkFilter2, 0x00855B90, 0xCE1B, 0x11D0, 0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
ORVEX_DEFINE_GUID(IID_IConfigInterleaving, 0xBEE3D220, 0x157B, 0x11D0, 0xBD, 0x23, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

// SetMode flag: truncate the file when it is opened.
inline constexpr DWORD AM_FILE_OVERWRITE = 0x00000001;

// How the multiplexer orders and buffers what it writes (IConfigInterleaving::put_Mode).
enum InterleavingMode {
  INTERLEAVE_NONE = 0,           // each frame is written when it arrives
  INTERLEAVE_CAPTURE = 1,        // as NONE: arrival order is capture order
  INTERLEAVE_FULL = 2,           // frames pass libavformat's interleaving queue (time order across streams)
  INTERLEAVE_NONE_BUFFERED = 3,  // frames are gathered into large writes, flushed at the interleave interval
};

// The file a sink writes to.
struct IFileSinkFilter : IUnknown {
  ORVEX_INTERFACE(IFileSinkFilter, IUnknown)
  // Sets the file name (copied). `mt` is ignored and may be null. E_POINTER for a null name,
  // E_INVALIDARG for an empty one, VFW_E_NOT_STOPPED unless the filter is stopped.
  virtual HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) = 0;
  // The name as set, CoTaskMemAlloc'ed (the caller frees it with CoTaskMemFree), or null and
  // S_OK when none is set. `mt` (optional) is zeroed: the sink has no type of its own (the
  // caller may FreeMediaType it all the same). E_POINTER for a null `fileName`.
  virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) = 0;
};

struct IFileSinkFilter2 : IFileSinkFilter {
  ORVEX_INTERFACE(IFileSinkFilter2, IFileSinkFilter)
  // 0 or AM_FILE_OVERWRITE; E_INVALIDARG for other bits. Takes effect at the next open.
  virtual HRESULT SetMode(DWORD flags) = 0;
  virtual HRESULT GetMode(DWORD* flags) = 0;
};

struct IConfigInterleaving : IUnknown {
  ORVEX_INTERFACE(IConfigInterleaving, IUnknown)
  // E_INVALIDARG for a value outside InterleavingMode; VFW_E_NOT_STOPPED unless stopped.
  virtual HRESULT put_Mode(InterleavingMode mode) = 0;
  virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
  // The interleave interval (100 ns units; also the longest a frame waits in the buffered
  // mode before it is written) and the preroll (kept, not used). Null leaves a value as it is;
  // E_INVALIDARG for a value <= 0.
  virtual HRESULT put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) = 0;
  virtual HRESULT get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) = 0;
};

ORVEX_PUBLIC_END
