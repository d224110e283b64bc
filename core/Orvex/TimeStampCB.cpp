// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/TimeStampCB.h>

namespace Orvex {

namespace {

// One kind of time: re-bases on a pending restart, remembers the raw start, shifts both.
void shift(REFERENCE_TIME& start, REFERENCE_TIME& end, std::atomic<bool>& restart, REFERENCE_TIME& last,
           REFERENCE_TIME& offset) {
  // exchange reads and clears the flag in one step, so a request is used once. With last 5000,
  // offset 0 and a new start of 0, the offset becomes -5000 and the sample goes out at 5000; a raw
  // 400 after it goes out at 5400.
  if (restart.exchange(false)) offset += start - last;
  // Must be stored before the shift: the next re-base subtracts raw times, and the offset already
  // holds the earlier shifts.
  last = start;
  start -= offset;
  end -= offset;
}

}  // namespace

CTimeStampCB::CTimeStampCB() = default;

CTimeStampCB::CTimeStampCB(const CTimeStampCB& other)
    : CUnknownImpl(other),
      restartStream_(other.restartStream_.load()),
      restartMedia_(other.restartMedia_.load()),
      lastStreamStart_(other.lastStreamStart_),
      streamOffset_(other.streamOffset_),
      lastMediaStart_(other.lastMediaStart_),
      mediaOffset_(other.mediaOffset_) {}

CTimeStampCB& CTimeStampCB::operator=(const CTimeStampCB& other) {
  CUnknownRefImpl::operator=(other);
  restartStream_.store(other.restartStream_.load());
  restartMedia_.store(other.restartMedia_.load());
  lastStreamStart_ = other.lastStreamStart_;
  streamOffset_ = other.streamOffset_;
  lastMediaStart_ = other.lastMediaStart_;
  mediaOffset_ = other.mediaOffset_;
  return *this;
}

CTimeStampCB::~CTimeStampCB() = default;

HRESULT CTimeStampCB::SampleCB(IBaseFilter* /*filter*/, IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const HRESULT hr = sample->GetTime(&start, &end);
  if (hr != VFW_E_SAMPLE_TIME_NOT_SET) {
    shift(start, end, restartStream_, lastStreamStart_, streamOffset_);
    // The shifted end is handed on only when the sample came with a stop time.
    sample->SetTime(&start, hr == VFW_S_NO_STOP_TIME ? nullptr : &end);
  }
  const HRESULT hr2 = sample->GetMediaTime(&start, &end);
  // A sample without media times leaves restartMedia_ set, so the media re-base waits for the
  // first sample that has them.
  if (hr2 == VFW_E_SAMPLE_TIME_NOT_SET) return S_OK;
  shift(start, end, restartMedia_, lastMediaStart_, mediaOffset_);
  sample->SetMediaTime(&start, hr2 == VFW_S_NO_STOP_TIME ? nullptr : &end);
  return S_OK;
}

void CTimeStampCB::restart() {
  restartStream_.store(true);
  restartMedia_.store(true);
}

}  // namespace Orvex
