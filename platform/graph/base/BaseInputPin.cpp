// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/MemoryAllocator.h>
#include <platform/boundary.h>

namespace platform {

BaseInputPin::BaseInputPin(BaseFilter* filter, std::wstring name) : ComExtend(filter, std::move(name), PINDIR_INPUT) {}

BaseInputPin::~BaseInputPin() = default;

HRESULT BaseInputPin::Connect(IPin* /*receivePin*/, const AM_MEDIA_TYPE* /*mt*/) { return VFW_E_INVALID_DIRECTION; }

HRESULT BaseInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) try {
  if (connector == nullptr || mt == nullptr) return E_POINTER;
  RecursiveLock lock(filter()->filterLock());
  if (isConnected()) return VFW_E_ALREADY_CONNECTED;
  // Checked under the filter lock, which upward steps also need to activate pins.
  if (!filter()->isStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = checkConnect(connector);
  if (FAILED(hr)) return hr;
  if (!isWellFormedMediaType(*mt) || checkMediaType(*mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // The connection is stored before the hooks run, so setMediaType and completeConnect can already
  // use the peer and the type.
  setConnection(connector, *mt);
  hr = setMediaType(*mt);
  if (SUCCEEDED(hr)) hr = completeConnect(connector);
  if (FAILED(hr)) {
    // breakConnect comes first, while the connection is still set. It also runs when setMediaType
    // failed and completeConnect was not called, so an override must cope with nothing to undo.
    breakConnect();
    clearConnection();
    return hr;
  }
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT BaseInputPin::EndOfStream() {
  // Waiting for the streaming lock puts the end of the stream after a sample still being received.
  StreamingHold streaming(filter()->streamingLock());
  if (isFlushing()) return S_FALSE;
  if (filter()->state() == State_Stopped) return VFW_E_WRONG_STATE;
  // From here Receive rejects samples until EndFlush, active() or inactive() clears the flag.
  endOfStream_.store(true, std::memory_order_release);
  return endOfStream();
}

HRESULT BaseInputPin::BeginFlush() {
  // No streaming lock: a flush has to reach a Receive that is blocked.
  flushing_.store(true, std::memory_order_release);
  return beginFlush();
}

HRESULT BaseInputPin::EndFlush() {
  // Waits for a Receive in progress to return. The flags are cleared after endFlush(), so no new
  // sample gets in while a derived pin is still discarding old data.
  StreamingHold streaming(filter()->streamingLock());
  HRESULT hr = endFlush();
  endOfStream_.store(false, std::memory_order_release);
  flushing_.store(false, std::memory_order_release);
  return hr;
}

HRESULT BaseInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The lock keeps the three segment values from changing in the middle of a sample.
  StreamingHold streaming(filter()->streamingLock());
  segmentStart_ = start;
  segmentStop_ = stop;
  segmentRate_ = rate;
  return newSegment(start, stop, rate);
}

HRESULT BaseInputPin::GetAllocator(IMemAllocator** allocator) try {
  if (allocator == nullptr) return E_POINTER;
  RecursiveLock lock(filter()->filterLock());
  // Made on first request and kept, so later calls hand out the same allocator.
  if (!own_) own_ = ComPtr<IMemAllocator>::adopt(makeComObject<MemoryAllocator>().detach());  // no extra reference
  return own_.copyTo(allocator);
}
ORVEX_CATCH_HRESULT

HRESULT BaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  RecursiveLock lock(filter()->filterLock());
  // This may be a different allocator from own_: the output pin decides and reports its choice
  // here.
  allocator_ = ComPtr<IMemAllocator>(allocator);
  readOnly_ = readOnly != FALSE;
  return S_OK;
}

HRESULT BaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (props == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

HRESULT BaseInputPin::Receive(IMediaSample* sample) try {
  if (sample == nullptr) return E_POINTER;
  StreamingHold streaming(filter()->streamingLock());
  // Tested after the streaming lock is held: a stop publishes its state and then waits for this
  // lock, so a sample that arrives behind it is refused.
  if (filter()->state() == State_Stopped) return VFW_E_WRONG_STATE;
  if (isFlushing()) return S_FALSE;
  if (atEndOfStream()) return VFW_E_SAMPLE_REJECTED_EOS;

  // A type carried by the sample is a format change in the stream.
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    HRESULT hr = VFW_E_INVALIDMEDIATYPE;
    {
      RecursiveLock lock(filter()->filterLock());
      if (isWellFormedMediaType(*changed) && checkMediaType(*changed) == S_OK) {
        // mt_ takes the new type before setMediaType runs, so the hook sees it through
        // mediaType(). The saved copy restores the old type when the hook refuses.
        const OwnedMediaType previous(mediaType());
        mt_.assign(*changed);
        hr = setMediaType(*changed);
        if (FAILED(hr)) mt_ = previous;
      }
    }
    // GetMediaType hands over an allocated type, which is freed here whether it was accepted or
    // not.
    DeleteMediaType(changed);
    if (FAILED(hr)) return hr;
  }
  // Runs with the streaming lock held but without the filter lock, so a slow receive() does not
  // block calls that need just the filter lock.
  return receive(sample);
}
ORVEX_CATCH_HRESULT

HRESULT BaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Anything but S_OK ends the loop, S_FALSE during a flush included. If the third of five samples
  // returns S_FALSE, processed is 2 and S_FALSE is returned. A count of zero or less gives S_OK.
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

// S_FALSE tells the upstream pin that Receive does not block; a pin whose receive() can wait has
// to override this.
HRESULT BaseInputPin::ReceiveCanBlock() { return S_FALSE; }

HRESULT BaseInputPin::endOfStream() { return S_OK; }
HRESULT BaseInputPin::beginFlush() { return S_OK; }
HRESULT BaseInputPin::endFlush() { return S_OK; }
HRESULT BaseInputPin::newSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// Clears what an earlier run left behind, so a filter that reached the end of its stream accepts
// samples again.
HRESULT BaseInputPin::active() {
  endOfStream_.store(false, std::memory_order_release);
  flushing_.store(false, std::memory_order_release);
  return S_OK;
}

void BaseInputPin::inactive() {
  endOfStream_.store(false, std::memory_order_release);
  flushing_.store(false, std::memory_order_release);
}

void BaseInputPin::breakConnect() {
  // own_ is kept, so GetAllocator can offer it again for the next connection.
  allocator_.reset();
  readOnly_ = false;
}

}  // namespace platform
