// SPDX-License-Identifier: LGPL-2.1-or-later
// CFrameGrabber: the platform's sample grabber as a filter that hands every sample to one
// registered function.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/grabber.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CFrameGrabberCB;

// Wraps a new CLSID_SampleGrabber with a callback object of its own. Copies share the filter,
// the control and the callback object (so the registered function and the stored format).
// The registered function runs on the graph's streaming thread, synchronously, once per
// sample; addCB/removeCB may be called while samples flow (a sample arriving meanwhile may
// still see the old pair, never an old function with a new context). Destroying the last wrapper leaves the callback
// object with the filter, which keeps calling it.
class CFrameGrabber : public CFilter {
 public:
  using FrameFunction = void (*)(void*, smart_com<IMediaSample>&);

  // Error 40 (with the result code) when the filter has no ISampleGrabber or refuses the
  // callback; the filter's own creation errors are CFilter's.
  CFrameGrabber();
  CFrameGrabber(const CFrameGrabber& other);
  CFrameGrabber& operator=(CFrameGrabber& other);
  ~CFrameGrabber() override;

  // Stores a copy of `format` (even when the grabber refuses it) and restricts the input to
  // it; error 41 with the result code when refused.
  void setMediaType(const CVideoFormat& format);
  // Connected: the connection's type, which also replaces the stored format; error 42 with
  // the result code when it cannot be read (no stored format included). Unconnected: the
  // stored format; error 42 without result code when there is none.
  CVideoFormat getMediaType();

  // One pair at a time: replaces any earlier one.
  void addCB(void* context, FrameFunction function);
  // Clears the registered pair, whatever `function` is.
  void removeCB(FrameFunction function);

 private:
  smart_com<ISampleGrabber> grabber_;
  CFrameGrabberCB* callback_ = nullptr;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
