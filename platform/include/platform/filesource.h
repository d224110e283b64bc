// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening media files: the interface a source filter offers to be given a file, and the
// platform's file source, which IGraphBuilder::AddSourceFilter and RenderFile use.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// The media file source: demuxes AVI and whatever else libavformat opens, one output pin per
// video stream (docs/platform/file-source.md).
ORVEX_DEFINE_GUID(CLSID_MediaFileSource, 0x9C636839, 0x07F3, 0x40ED, 0xB0, 0xC3, 0x27, 0xE3, 0x7F, 0x52, 0x00, 0xDB);

struct IFileSourceFilter : IUnknown {
  ORVEX_INTERFACE(IFileSourceFilter, IUnknown)
  // Opens `fileName`; `mt` (may be null) is not looked at. Once per filter object, while it
  // is stopped: E_UNEXPECTED for a second call. E_POINTER for a null name. A file that is
  // missing, unreadable, not a media file or has no video stream answers a failure code
  // (HRESULT_FILE_NOT_FOUND, E_ACCESSDENIED, VFW_E_UNKNOWN_FILE_TYPE,
  // VFW_E_INVALID_FILE_FORMAT, VFW_E_UNSUPPORTED_STREAM, ...) and leaves the filter empty;
  // the reason goes to the diagnostic channel (category "filesource").
  virtual HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) = 0;
  // The loaded file's name (CoTaskMemAlloc'ed; the caller frees it with CoTaskMemFree) and,
  // when `mt` is not null, MEDIATYPE_Stream with the container's subtype (MEDIASUBTYPE_Avi
  // for AVI, GUID_NULL otherwise) and no format block. Before Load: S_OK with a null name
  // and an all-null type. E_POINTER for a null `fileName`.
  virtual HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) = 0;
};

ORVEX_PUBLIC_END
