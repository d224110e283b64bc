// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/BaseFilter.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/base/MemoryAllocator.h>
#include <platform/boundary.h>

#include <algorithm>

namespace platform {

BaseOutputPin::BaseOutputPin(BaseFilter* filter, std::wstring name) : BasePin(filter, std::move(name), PINDIR_OUTPUT) {}

HRESULT BaseOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) try {
  if (receivePin == nullptr) return E_POINTER;
  RecursiveLock lock(filter()->filterLock());
  if (isConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!filter()->isStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = checkConnect(receivePin);
  if (FAILED(hr)) return hr;

  // A complete type gets a single attempt and its own result. A null or partial type goes on to
  // the lists, the receiving pin's first and then this pin's.
  if (mt != nullptr && !isPartialMediaType(*mt)) {
    if (!isWellFormedMediaType(*mt)) return VFW_E_INVALIDMEDIATYPE;
    return attemptConnection(receivePin, *mt);
  }

  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // A list that could not be made for want of memory is not a list without a fitting type.
  ComPtr<IEnumMediaTypes> theirs;
  hr = receivePin->EnumMediaTypes(theirs.put());
  if (SUCCEEDED(hr) && theirs) {
    if (SUCCEEDED(tryTypes(receivePin, theirs.get(), mt, last))) return S_OK;
  } else if (hr == E_OUTOFMEMORY) {
    last = hr;
  }
  ComPtr<IEnumMediaTypes> ours;
  hr = EnumMediaTypes(ours.put());
  if (SUCCEEDED(hr) && ours) {
    if (SUCCEEDED(tryTypes(receivePin, ours.get(), mt, last))) return S_OK;
  } else if (hr == E_OUTOFMEMORY) {
    last = hr;
  }
  // Type refusals all read as "no acceptable types"; another failure (an allocator that
  // could not be agreed, a peer already connected) is the more useful answer.
  return last;
}
ORVEX_CATCH_HRESULT

HRESULT BaseOutputPin::tryTypes(IPin* receivePin, IEnumMediaTypes* types, const AM_MEDIA_TYPE* partial, HRESULT& last) {
  // Ends at the first candidate that connects or when the list runs out. Each candidate belongs to
  // this loop and is freed before the next is fetched; DeleteMediaType accepts the null of a
  // failed fetch.
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || candidate == nullptr) {
      DeleteMediaType(candidate);
      return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
    if ((partial == nullptr || matchesPartialMediaType(*candidate, *partial)) && isWellFormedMediaType(*candidate)) {
      hr = attemptConnection(receivePin, *candidate);
      // Plain refusals do not overwrite a more telling error. If three candidates give refused,
      // VFW_E_NO_ALLOCATOR, refused, then last is VFW_E_NO_ALLOCATOR.
      if (hr != VFW_E_TYPE_NOT_ACCEPTED) last = hr;
    }
    DeleteMediaType(candidate);
    if (SUCCEEDED(hr)) return S_OK;
  }
}

HRESULT BaseOutputPin::attemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& mt) {
  if (checkMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Stored before the peer is called, so that the hooks and a peer that queries this pin during
  // ReceiveConnection find the connection in place. Failures from here on must pass through
  // clearConnection().
  setConnection(receivePin, mt);
  HRESULT hr = setMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, &mt);
    if (hr == S_OK) {
      hr = completeConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has already accepted at this point, so it must be told to let go. When
      // ReceiveConnection itself fails this is skipped, as the peer is then expected to have
      // undone its own side, as BaseInputPin does.
      receivePin->Disconnect();
      breakConnect();
    } else if (SUCCEEDED(hr)) {
      // A success code other than S_OK is turned into a refusal; otherwise the caller would take
      // it for a connection that has just been cleared.
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  clearConnection();
  return hr;
}

HRESULT BaseOutputPin::ReceiveConnection(IPin* /*connector*/, const AM_MEDIA_TYPE* /*mt*/) {
  return VFW_E_INVALID_DIRECTION;
}

HRESULT BaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT BaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT BaseOutputPin::EndFlush() { return E_UNEXPECTED; }
HRESULT BaseOutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_UNEXPECTED; }

// The two members are set after everything has succeeded, so a failure leaves neither an allocator
// nor a transport behind.
HRESULT BaseOutputPin::completeConnect(IPin* peer) {
  ComPtr<IMemInputPin> input;
  if (FAILED(peer->QueryInterface(IID_IMemInputPin, input.putVoid())) || !input) return VFW_E_NO_TRANSPORT;
  ComPtr<IMemAllocator> allocator;
  HRESULT hr = decideAllocator(input.get(), allocator);
  if (FAILED(hr)) return hr;
  allocator_ = std::move(allocator);
  peerInput_ = std::move(input);
  return S_OK;
}

HRESULT BaseOutputPin::decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) try {
  ALLOCATOR_PROPERTIES requirements{};
  // Zeroed again on failure, since the call may have written part of the structure. BaseInputPin
  // returns E_NOTIMPL here, and configureAllocator then raises the zeros to usable minimums.
  if (FAILED(input->GetAllocatorRequirements(&requirements))) requirements = ALLOCATOR_PROPERTIES{};

  HRESULT hr = VFW_E_NO_ALLOCATOR;
  ComPtr<IMemAllocator> offered;
  // The peer's allocator is preferred. If it cannot be had, configured or agreed on, the pin falls
  // back to one of its own.
  if (SUCCEEDED(input->GetAllocator(offered.put())) && offered) {
    hr = configureAllocator(offered.get(), requirements);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(offered.get(), FALSE);
    if (SUCCEEDED(hr)) {
      allocator = std::move(offered);
      return S_OK;
    }
  }
  ComPtr<IMemAllocator> own = makeComObject<MemoryAllocator>();
  // Overwrites the earlier error, so a caller sees why the last attempt failed.
  hr = configureAllocator(own.get(), requirements);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(own.get(), FALSE);
  if (FAILED(hr)) return hr;
  allocator = std::move(own);
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT BaseOutputPin::configureAllocator(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& requirements) {
  const LONG sampleSize = sampleSizeOf(mediaType());
  ALLOCATOR_PROPERTIES props = requirements;
  props.cBuffers = std::max<LONG>(props.cBuffers, 1);
  // The largest of the request, the sample size and 1 wins: a request of 0 with samples of 230400
  // bytes gives 230400, and with a sample size of 0 it gives 1.
  props.cbBuffer = std::max<LONG>({props.cbBuffer, sampleSize, 1});
  props.cbAlign = std::max<LONG>(props.cbAlign, 1);
  props.cbPrefix = std::max<LONG>(props.cbPrefix, 0);
  // Called after the minimums are in place, so an override starts from usable values and may
  // change them. That is why the check at the end compares with sampleSize again.
  HRESULT hr = decideBufferSize(props);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES actual{};
  hr = allocator->SetProperties(&props, &actual);
  if (FAILED(hr)) return hr;
  // A buffer must hold a whole sample, and the allocator must give what was decided.
  if (actual.cBuffers < props.cBuffers || actual.cbBuffer < props.cbBuffer || actual.cbBuffer < sampleSize) {
    return VFW_E_SIZENOTSET;
  }
  return S_OK;
}

HRESULT BaseOutputPin::decideBufferSize(ALLOCATOR_PROPERTIES& /*props*/) { return S_OK; }

void BaseOutputPin::breakConnect() {
  // Decommitting before the release makes a GetBuffer call that is waiting give up. The pointer
  // may be null, because attemptConnection also comes here when completeConnect failed.
  if (allocator_) allocator_->Decommit();
  allocator_.reset();
  peerInput_.reset();
}

HRESULT BaseOutputPin::active() {
  // A pin without an allocator, such as an unconnected one, does not keep the filter from
  // starting.
  if (!allocator_) return S_OK;
  return allocator_->Commit();
}

void BaseOutputPin::inactive() {
  if (allocator_) allocator_->Decommit();
}

HRESULT BaseOutputPin::getDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                         DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  // The caller's pointer is already null by now, so a failure does not leave it with a stale
  // sample.
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, start, end, flags);
}

// No lock is taken, so a peer that blocks in Receive does not hold up this filter's state changes
// through the pin.
HRESULT BaseOutputPin::deliver(IMediaSample* sample) {
  if (!peerInput_) return VFW_E_NOT_CONNECTED;
  return peerInput_->Receive(sample);
}

HRESULT BaseOutputPin::deliverEndOfStream() {
  IPin* to = peer();
  return to != nullptr ? to->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// Like deliver(), this takes no lock, so a flush can overtake a delivery that is blocked
// downstream.
HRESULT BaseOutputPin::deliverBeginFlush() {
  IPin* to = peer();
  return to != nullptr ? to->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::deliverEndFlush() {
  IPin* to = peer();
  return to != nullptr ? to->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* to = peer();
  return to != nullptr ? to->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::changeMediaType(const AM_MEDIA_TYPE& mt) try {
  if (!isWellFormedMediaType(mt) || isPartialMediaType(mt)) return VFW_E_INVALIDMEDIATYPE;
  ComPtr<IPin> to;  // released after the lock (see Disconnect)
  RecursiveLock lock(filter()->filterLock());
  if (checkMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Without a connection the answer is just whether the type would be accepted; nothing is stored.
  if (!isConnected()) return S_OK;
  if (!filter()->isStopped()) return VFW_E_NOT_STOPPED;
  to = ComPtr<IPin>(peer());
  // The peer is asked while the old connection still stands, so a refusal costs nothing.
  if (to->QueryAccept(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mediaTypesEqual(mt, mediaType())) return S_OK;

  // Copied because the disconnect below ends the current type, which is needed again if the new
  // one fails.
  const OwnedMediaType previous(mediaType());
  HRESULT hr = to->Disconnect();
  if (FAILED(hr)) return hr;
  // Both ends must be free before Connect, which refuses a pin that is already connected. The
  // filter lock stays held across the exchange, and as it is recursive, Connect can take it again.
  Disconnect();
  hr = Connect(to.get(), &mt);
  // A failed Connect leaves both ends unconnected: put the old connection back.
  if (FAILED(hr)) Connect(to.get(), &previous.get());
  // This is the result for the new type, so the caller gets the failure even when the old
  // connection was put back.
  return hr;
}
ORVEX_CATCH_HRESULT

}  // namespace platform
