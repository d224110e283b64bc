// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/TransformFilter.h>

#include "graph/base/SampleCopy.h"

namespace platform {

// Passes samples from one input pin to one output pin through a transform that writes into a
// separate buffer. Input::receive gets a buffer from the output pin, copies the sample's
// properties, lets the filter's transform fill it and delivers it downstream, all within the
// upstream call. Stream end, flushes and new segments follow the same route. The input has to be
// connected first, since the output's types are checked against the input's.
class TransformFilter::Input : public BaseInputPin {
 public:
  Input(TransformFilter* filter, std::wstring name) : BaseInputPin(filter, std::move(name)), owner_(filter) {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    if (owner_->checkInputType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // A new input type must still suit the connected output.
    BaseOutputPin* out = owner_->outputPin();
    if (out->isConnected() && owner_->checkTransform(mt, out->mediaType()) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT receive(IMediaSample* in) override {
    BaseOutputPin* out = owner_->outputPin();
    if (!out->isConnected()) return S_OK;  // nothing downstream to feed
    ComPtr<IMediaSample> sample;
    HRESULT hr = out->getDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    detail::copySampleProperties(in, sample.get());
    // transform starts with the full buffer size as the data length; one that writes less has to
    // set the shorter length itself.
    sample->SetActualDataLength(sample->GetSize());
    hr = owner_->transform(in, sample.get());
    // S_FALSE means that transform has no output for this input: the buffer is released
    // undelivered and upstream gets S_OK, because S_FALSE from receive would tell it to stop
    // sending.
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    return out->deliver(sample.get());
  }

  HRESULT endOfStream() override { return forward(&BaseOutputPin::deliverEndOfStream); }
  HRESULT beginFlush() override { return forward(&BaseOutputPin::deliverBeginFlush); }
  HRESULT endFlush() override { return forward(&BaseOutputPin::deliverEndFlush); }
  HRESULT newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? out->deliverNewSegment(start, stop, rate) : S_OK;
  }

 private:
  // With no output connection the call counts as done, so upstream sees no error just because the
  // branch ends here.
  HRESULT forward(HRESULT (BaseOutputPin::*call)()) {
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? (out->*call)() : S_OK;
  }

  TransformFilter* const owner_;
};

class TransformFilter::Output : public BaseOutputPin {
 public:
  Output(TransformFilter* filter, std::wstring name) : BaseOutputPin(filter, std::move(name)), owner_(filter) {}

 protected:
  HRESULT checkConnect(IPin* peer) override {
    // The output types follow from the input type.
    if (!owner_->inputPin()->isConnected()) return VFW_E_NOT_CONNECTED;
    return BaseOutputPin::checkConnect(peer);
  }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    BaseInputPin* in = owner_->inputPin();
    if (!in->isConnected()) return VFW_E_NOT_CONNECTED;
    return owner_->checkTransform(in->mediaType(), mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    // S_FALSE ends the enumeration, so the output offers no types until the input has one.
    if (!owner_->inputPin()->isConnected()) return S_FALSE;
    return owner_->getOutputType(position, mt);
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override { return owner_->decideBufferSize(props); }

 private:
  TransformFilter* const owner_;
};

TransformFilter::TransformFilter(REFCLSID clsid, std::wstring inputName, std::wstring outputName)
    : BaseFilter(clsid),
      input_(std::make_unique<Input>(this, std::move(inputName))),
      output_(std::make_unique<Output>(this, std::move(outputName))) {
  addPin(input_.get());
  addPin(output_.get());
}

TransformFilter::~TransformFilter() = default;

BaseInputPin* TransformFilter::inputPin() const noexcept { return input_.get(); }
BaseOutputPin* TransformFilter::outputPin() const noexcept { return output_.get(); }

// Accepts the proposed properties unchanged.
HRESULT TransformFilter::decideBufferSize(ALLOCATOR_PROPERTIES& /*props*/) { return S_OK; }

}  // namespace platform
