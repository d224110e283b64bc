// SPDX-License-Identifier: LGPL-2.1-or-later
// The stock sample grabber and null renderer: class identifiers and the grabber's control
// and callback interfaces.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_SampleGrabber, 0xC1F400A0, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
ORVEX_DEFINE_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
ORVEX_DEFINE_GUID(IID_ISampleGrabberCB, 0x0579154A, 0x2B53, 0x4994, 0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85);
ORVEX_DEFINE_GUID(IID_ISampleGrabber, 0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F);

// Called by the grabber on the streaming thread, synchronously: the sample goes on when the
// call returns. `sampleTime` is the sample's start in seconds of stream time (0 without
// times). The results are ignored.
struct ISampleGrabberCB : IUnknown {
  ORVEX_INTERFACE(ISampleGrabberCB, IUnknown)
  // The sample itself, lent for the call.
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  // The sample's buffer (the very bytes upstream filled) and its actual length.
  virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown {
  ORVEX_INTERFACE(ISampleGrabber, IUnknown)
  // TRUE: after one sample the grabber ends the stream (end of stream downstream, or
  // EC_COMPLETE when its output is unconnected) and takes no more until the next run.
  virtual HRESULT SetOneShot(BOOL oneShot) = 0;
  // Restricts what the input accepts from the next connection on; a partial type (GUID_NULL
  // major type, subtype or format type) matches everything in the fields it leaves open.
  // E_POINTER for null.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  // A copy of the input's connection type into a caller-owned structure (FreeMediaType).
  // E_POINTER for null; VFW_E_NOT_CONNECTED.
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  // TRUE: the grabber keeps a copy of the latest sample for GetCurrentBuffer.
  virtual HRESULT SetBufferSamples(BOOL bufferThem) = 0;
  // Copies the latest sample into `buffer` (*size bytes available; on return the bytes
  // copied). A null buffer asks for the size only. E_POINTER for a null size; E_INVALIDARG
  // when buffering is off; VFW_E_WRONG_STATE when nothing has been buffered yet;
  // E_OUTOFMEMORY when the buffer is too small.
  virtual HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
  // E_NOTIMPL.
  virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
  // Installs `callback` (null removes it; the grabber holds a reference): which 0 calls
  // SampleCB, 1 calls BufferCB; E_INVALIDARG otherwise.
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) = 0;
};

ORVEX_PUBLIC_END
