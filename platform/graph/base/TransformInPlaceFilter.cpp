// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/graph.h>

#include "graph/base/SampleCopy.h"

namespace platform {

// Works on samples in their own buffer on the way from one input pin to one output pin, with both
// pins held to the same media type. The pins try to share one allocator, in whichever order they
// are connected; the filter's receive compares the pools for each sample and falls back to a copy
// when they differ or when a writing transform meets a read-only buffer. With no output connected
// the filter is the end of its branch and reports completion itself. endRequested_ and ended_ let
// the stream be ended early from within the filter.
class TransformInPlaceFilter::Input : public BaseInputPin {
 public:
  Input(TransformInPlaceFilter* filter, std::wstring name) : BaseInputPin(filter, std::move(name)), owner_(filter) {}

  // Downstream's allocator when the output is connected, so that one pool serves both sides.
  HRESULT GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) return E_POINTER;
    BaseOutputPin* out = owner_->outputPin();
    if (out->isConnected() && out->peerInput() != nullptr && SUCCEEDED(out->peerInput()->GetAllocator(allocator)) &&
        *allocator != nullptr) {
      return S_OK;
    }
    return BaseInputPin::GetAllocator(allocator);
  }

  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    if (owner_->checkInputType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    BaseOutputPin* out = owner_->outputPin();
    // The output's peer must accept a changed type as well, since completeConnect then moves the
    // output to it. An equal type needs no question.
    if (out->isConnected() && !mediaTypesEqual(mt, out->mediaType()) && out->peer()->QueryAccept(&mt) != S_OK) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }

  HRESULT completeConnect(IPin* peer) override {
    HRESULT hr = BaseInputPin::completeConnect(peer);
    if (FAILED(hr)) return hr;
    // Input and output share one type: take the output along to a new one.
    BaseOutputPin* out = owner_->outputPin();
    if (out->isConnected() && !mediaTypesEqual(mediaType(), out->mediaType())) {
      return out->changeMediaType(mediaType());
    }
    return S_OK;
  }

  HRESULT receive(IMediaSample* sample) override { return owner_->receive(sample); }

  HRESULT endOfStream() override {
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? out->deliverEndOfStream() : owner_->endOfBranch();
  }
  HRESULT beginFlush() override {
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? out->deliverBeginFlush() : S_OK;
  }
  HRESULT endFlush() override {
    // A flush clears the early end, so samples after it are accepted again.
    owner_->ended_.store(false);
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? out->deliverEndFlush() : S_OK;
  }
  HRESULT newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? out->deliverNewSegment(start, stop, rate) : S_OK;
  }

 private:
  TransformInPlaceFilter* const owner_;
};

class TransformInPlaceFilter::Output : public BaseOutputPin {
 public:
  Output(TransformInPlaceFilter* filter, std::wstring name) : BaseOutputPin(filter, std::move(name)), owner_(filter) {}

  // Changes only the output's own record of its pool; the peer must have accepted the pool through
  // NotifyAllocator first.
  void adoptAllocator(IMemAllocator* allocator) { setAllocator(ComPtr<IMemAllocator>(allocator)); }

 protected:
  HRESULT checkConnect(IPin* peer) override {
    if (!owner_->inputPin()->isConnected()) return VFW_E_NOT_CONNECTED;
    return BaseOutputPin::checkConnect(peer);
  }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    BaseInputPin* in = owner_->inputPin();
    if (!in->isConnected()) return VFW_E_NOT_CONNECTED;
    return mediaTypesEqual(mt, in->mediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    BaseInputPin* in = owner_->inputPin();
    // Position 0 is the input's type, the only one offered.
    if (position != 0 || !in->isConnected()) return S_FALSE;
    return mt.assign(in->mediaType());
  }
  // The upstream pool goes on downstream when downstream takes it: zero copy.
  HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) override {
    BaseInputPin* in = owner_->inputPin();
    if (IMemAllocator* upstream = in->allocator()) {
      // The read-only flag goes along, so that downstream knows it must not write into the shared
      // buffers.
      if (SUCCEEDED(input->NotifyAllocator(upstream, in->isReadOnly() ? TRUE : FALSE))) {
        allocator = ComPtr<IMemAllocator>(upstream);
        return S_OK;
      }
    }
    return BaseOutputPin::decideAllocator(input, allocator);
  }

 private:
  TransformInPlaceFilter* const owner_;
};

HRESULT TransformInPlaceFilter::Input::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  HRESULT hr = BaseInputPin::NotifyAllocator(allocator, readOnly);
  if (FAILED(hr)) return hr;
  // Offer the new upstream pool downstream too; when refused, the output keeps its own and
  // samples are copied.
  Output* out = owner_->output_.get();
  // A pool that the output already uses, as when GetAllocator handed downstream's pool to
  // upstream, is not offered again.
  if (out->isConnected() && out->peerInput() != nullptr && out->allocator() != allocator &&
      SUCCEEDED(out->peerInput()->NotifyAllocator(allocator, readOnly))) {
    out->adoptAllocator(allocator);
  }
  return S_OK;
}

TransformInPlaceFilter::TransformInPlaceFilter(REFCLSID clsid, InPlaceAccess access, std::wstring inputName,
                                               std::wstring outputName)
    : BaseFilter(clsid),
      access_(access),
      input_(std::make_unique<Input>(this, std::move(inputName))),
      output_(std::make_unique<Output>(this, std::move(outputName))) {
  addPin(input_.get());
  addPin(output_.get());
}

TransformInPlaceFilter::~TransformInPlaceFilter() = default;

BaseInputPin* TransformInPlaceFilter::inputPin() const noexcept { return input_.get(); }
BaseOutputPin* TransformInPlaceFilter::outputPin() const noexcept { return output_.get(); }

// Only sets a flag: receive acts on it after the current sample has been handled, so transform can
// call this while it works on the last sample.
void TransformInPlaceFilter::endStreamAfterThisSample() noexcept { endRequested_.store(true); }

HRESULT TransformInPlaceFilter::engineStateChange(FILTER_STATE from, FILTER_STATE /*to*/) {
  // Only leaving the stopped state clears the flags; pausing a running filter keeps an ended
  // stream ended.
  if (from == State_Stopped) {
    endRequested_.store(false);
    ended_.store(false);
  }
  return S_OK;
}

HRESULT TransformInPlaceFilter::endOfBranch() {
  return notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

// Apart from receive, so that the zero-copy path carries no sample reference of its own.
HRESULT TransformInPlaceFilter::receiveCopy(IMediaSample* sample) {
  ComPtr<IMediaSample> copy;
  HRESULT hr = output_->getDeliveryBuffer(copy.put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  detail::copySampleProperties(sample, copy.get());
  // Only as much as fits is copied: 1000 bytes into an 800-byte buffer leave transform 800 to work
  // on.
  detail::copySampleData(sample, copy.get());
  hr = transform(copy.get());
  if (hr == S_OK) return output_->deliver(copy.get());
  return hr == S_FALSE ? S_OK : hr;
}

HRESULT TransformInPlaceFilter::receive(IMediaSample* sample) {
  if (ended_.load()) return S_FALSE;
  HRESULT hr;
  if (!output_->isConnected()) {
    hr = transform(sample);  // the end of the branch: nothing to pass on
    // S_FALSE from transform drops just this sample; passed on, it would tell upstream that the
    // stream is over.
    hr = hr == S_FALSE ? S_OK : hr;
  } else if (output_->allocator() != input_->allocator() ||
             (access_ == InPlaceAccess::ReadWrite && input_->isReadOnly())) {
    // Reached when the pools differ, or when transform needs to write and upstream's buffers are
    // read-only. A transform that only reads can stay on the zero-copy path even then.
    hr = receiveCopy(sample);
  } else {
    hr = transform(sample);
    if (hr == S_OK) {
      hr = output_->deliver(sample);
    } else if (hr == S_FALSE) {
      hr = S_OK;
    }
  }
  // The relaxed load spares the usual path an atomic exchange; the exchange then takes the
  // request, so that it is acted on once.
  if (endRequested_.load(std::memory_order_relaxed) && endRequested_.exchange(false)) {
    ended_.store(true);
    if (output_->isConnected()) {
      output_->deliverEndOfStream();
    } else {
      endOfBranch();
    }
    // Tells upstream to stop: PushSourcePin, for one, leaves its loop on S_FALSE without sending
    // an end of stream of its own. Samples that still come are refused at the top while ended_ is
    // set.
    return S_FALSE;
  }
  return hr;
}

}  // namespace platform
