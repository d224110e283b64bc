// SPDX-License-Identifier: LGPL-2.1-or-later
// CFrameReadyCallback: an IMediaSampleGrabberCB that hands each sample to a plain function.
#pragma once

#include <platform/export.h>

#include <Orvex/MediaSampleGrabberCB.h>
#include <Orvex/UnknownImpl.h>
#include <Orvex/smart_com.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Created with one reference (Release it when done). SampleCB runs on the streaming thread
// and calls function(context, sample) synchronously; it always answers S_OK.
class CFrameReadyCallback : public CUnknownImpl<IMediaSampleGrabberCB> {
 public:
  // `function` must not be null.
  CFrameReadyCallback(void* context, void (*function)(void*, smart_com<IMediaSample>&));
  CFrameReadyCallback(const CFrameReadyCallback& other);
  CFrameReadyCallback& operator=(const CFrameReadyCallback& other);
  ~CFrameReadyCallback() override;

  HRESULT SampleCB(IBaseFilter* filter, IMediaSample* sample) override;

 private:
  void* context_;
  void (*function_)(void*, smart_com<IMediaSample>&);
};

}  // namespace Orvex

ORVEX_PUBLIC_END
