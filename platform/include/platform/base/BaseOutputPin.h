// SPDX-License-Identifier: LGPL-2.1-or-later
// BaseOutputPin: connects to an input pin, agrees on the allocator, and delivers samples
// and stream events downstream.
//
// Connect(receivePin, mt): a complete `mt` is tried alone (a malformed one is refused with
// VFW_E_INVALIDMEDIATYPE); otherwise the receiving pin's enumerated types, then this pin's
// own, each filtered by `mt` when it is a partial type; the first that checkMediaType takes
// and the receiving pin's ReceiveConnection takes wins (VFW_E_NO_ACCEPTABLE_TYPES when none
// does). Then the allocator: the input pin's own when it offers one that can be set up,
// otherwise a MemoryAllocator; decideBufferSize fixes count and size, and every buffer must
// hold a whole sample of the connection type.
#pragma once

#include <platform/base/BasePin.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace platform {

class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(BaseFilter* filter, std::wstring name);

  // E_POINTER for a null pin; VFW_E_ALREADY_CONNECTED; VFW_E_NOT_STOPPED unless the filter
  // is stopped; VFW_E_INVALID_DIRECTION for another output pin; VFW_E_TYPE_NOT_ACCEPTED when
  // a complete type is refused.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  // Stream events come to input pins; an output pin answers E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // ---- Streaming (any thread that streams; the connection cannot change meanwhile) ----
  // A free sample of the agreed allocator; waits while none is free.
  HRESULT getDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  // IMemInputPin::Receive of the peer: S_OK, S_FALSE (stop sending) or a failure.
  HRESULT deliver(IMediaSample* sample);
  HRESULT deliverEndOfStream();
  HRESULT deliverBeginFlush();
  HRESULT deliverEndFlush();
  HRESULT deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // The agreed allocator and the peer's IMemInputPin (borrowed; null when not connected).
  IMemAllocator* allocator() const noexcept { return allocator_.get(); }
  IMemInputPin* peerInput() const noexcept { return peerInput_.get(); }

  // A new type for a connected pin (a format change): when the peer's QueryAccept takes it,
  // the pin reconnects with it; otherwise VFW_E_TYPE_NOT_ACCEPTED and the connection stays.
  // S_OK without doing anything when not connected; VFW_E_NOT_STOPPED unless stopped;
  // VFW_E_INVALIDMEDIATYPE for a malformed or partial type; VFW_E_TYPE_NOT_ACCEPTED when this pin's own
  // checkMediaType refuses it.
  HRESULT changeMediaType(const AM_MEDIA_TYPE& mt);

 protected:
  // Count and size of the buffers. `props` comes in with the input pin's requirements,
  // raised to at least one buffer of one sample; the pin may raise them further. A failure
  // refuses the connection.
  virtual HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props);
  // Chooses and sets up the allocator and tells the input (NotifyAllocator). The default is
  // described at the top; an in-place filter hands its upstream allocator on instead.
  virtual HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator);
  // Sets `allocator` up with decideBufferSize and checks what it took.
  HRESULT configureAllocator(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& requirements);
  // Replaces the agreed allocator (a filter that renegotiated it with the peer).
  void setAllocator(ComPtr<IMemAllocator> allocator) { allocator_ = std::move(allocator); }
  // Makes the connection with one complete type (the output side of Connect).
  HRESULT attemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& mt);

  HRESULT completeConnect(IPin* peer) override;
  void breakConnect() override;
  HRESULT active() override;
  void inactive() override;

 private:
  HRESULT tryTypes(IPin* receivePin, IEnumMediaTypes* types, const AM_MEDIA_TYPE* partial, HRESULT& last);

  ComPtr<IMemAllocator> allocator_;
  ComPtr<IMemInputPin> peerInput_;
};

}  // namespace platform

ORVEX_PUBLIC_END
