// SPDX-License-Identifier: LGPL-2.1-or-later
// CTimeStampCB: an IMediaSampleGrabberCB that shifts sample times so that a stream restarted
// after a stop continues where it left off instead of jumping.
#pragma once

#include <platform/export.h>

#include <Orvex/MediaSampleGrabberCB.h>
#include <Orvex/UnknownImpl.h>

#include <atomic>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Created with one reference. SampleCB (streaming thread) rewrites the stream times, then
// the media times, each by its own offset; restart() (any thread) makes the next sample of
// each kind re-base its offset so that it starts where the last one before it started (or
// at 0 before the first one). Always answers S_OK; SetTime failures are ignored.
class CTimeStampCB : public CUnknownImpl<IMediaSampleGrabberCB> {
 public:
  CTimeStampCB();
  CTimeStampCB(const CTimeStampCB& other);
  CTimeStampCB& operator=(const CTimeStampCB& other);
  ~CTimeStampCB() override;

  HRESULT SampleCB(IBaseFilter* filter, IMediaSample* sample) override;

  void restart();

 private:
  std::atomic<bool> restartStream_{false};
  std::atomic<bool> restartMedia_{false};
  REFERENCE_TIME lastStreamStart_ = 0;
  REFERENCE_TIME streamOffset_ = 0;
  REFERENCE_TIME lastMediaStart_ = 0;
  REFERENCE_TIME mediaOffset_ = 0;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
