// SPDX-License-Identifier: LGPL-2.1-or-later
// IMediaSampleGrabberCB: the library's own sample callback interface, called by the
// ring-buffer sample grabber filter once per sample on its streaming thread.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>
#include <platform/unknown.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(IID_IMediaSampleGrabberCB, 0x53304648, 0x53CC, 0x424F, 0xB6, 0x03, 0x30, 0xC9, 0xBF, 0x4D, 0x6D,
                  0x77);

struct IMediaSampleGrabberCB : IUnknown {
  ORVEX_INTERFACE(IMediaSampleGrabberCB, IUnknown)
  // `filter` delivers the sample; `sample` is lent for the duration of the call.
  virtual HRESULT SampleCB(IBaseFilter* filter, IMediaSample* sample) = 0;
};

ORVEX_PUBLIC_END
