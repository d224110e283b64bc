// SPDX-License-Identifier: LGPL-2.1-or-later
// BaseInputPin: accepts connections and receives samples (IMemInputPin) and stream events.
//
// Receive runs on the upstream streaming thread under the filter's streaming lock: it
// refuses samples while the filter is stopped (VFW_E_WRONG_STATE), answers S_FALSE while
// flushing and VFW_E_SAMPLE_REJECTED_EOS after end of stream, checks a type carried by the
// sample (VFW_E_INVALIDMEDIATYPE when the pin does not take it), then calls receive().
#pragma once

#include <platform/base/BasePin.h>
#include <platform/export.h>

#include <atomic>

ORVEX_PUBLIC_BEGIN

namespace platform {

class BaseInputPin : public ComExtend<BasePin, IMemInputPin> {
 public:
  BaseInputPin(BaseFilter* filter, std::wstring name);
  ~BaseInputPin() override;

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  // E_POINTER for null arguments; VFW_E_ALREADY_CONNECTED; VFW_E_NOT_STOPPED;
  // VFW_E_INVALID_DIRECTION for an input connector; VFW_E_TYPE_NOT_ACCEPTED for a malformed
  // type or one that checkMediaType refuses.
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMemInputPin. GetAllocator offers a MemoryAllocator of the pin's own (made on first
  // use); NotifyAllocator keeps the allocator the output chose and whether samples are
  // read-only; GetAllocatorRequirements answers E_NOTIMPL (no requirements).
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  // S_FALSE: the base never blocks in Receive; a presenting renderer answers S_OK.
  HRESULT ReceiveCanBlock() override;

  IMemAllocator* allocator() const noexcept { return allocator_.get(); }
  bool isReadOnly() const noexcept { return readOnly_; }
  bool isFlushing() const noexcept { return flushing_.load(std::memory_order_acquire); }
  bool atEndOfStream() const noexcept { return endOfStream_.load(std::memory_order_acquire); }
  REFERENCE_TIME segmentStart() const noexcept { return segmentStart_; }
  REFERENCE_TIME segmentStop() const noexcept { return segmentStop_; }
  double segmentRate() const noexcept { return segmentRate_; }

 protected:
  // One sample, on the streaming thread. S_OK: go on; S_FALSE: stop sending; a failure
  // stops the sender, which reports it.
  virtual HRESULT receive(IMediaSample* sample) = 0;
  // Stream events after the base has updated its flags; the defaults return S_OK.
  virtual HRESULT endOfStream();
  virtual HRESULT beginFlush();
  virtual HRESULT endFlush();
  virtual HRESULT newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  HRESULT active() override;
  void inactive() override;
  void breakConnect() override;

 private:
  ComPtr<IMemAllocator> allocator_;
  ComPtr<IMemAllocator> own_;
  bool readOnly_ = false;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> endOfStream_{false};
  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME segmentStop_ = 0;
  double segmentRate_ = 1.0;
};

}  // namespace platform

ORVEX_PUBLIC_END
