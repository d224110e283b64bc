// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/CodecFilter.h"

#include <platform/base/OwnedMediaType.h>

namespace platform::detail {

// Runs one libavcodec context between two pins. The nested pins hold no stream state: they turn
// pin calls into calls on the owning filter's virtuals, and the input pin hands stream events to
// the output pin while that is connected. A pause opens the run and a stop ends it; in between,
// context_ and drained_ decide whether a sample may reach process(). keepTimes() files a sample's
// times under a number, and restoreTimes() puts them on the output made from it.
std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

class CodecFilter::Input final : public BaseInputPin {
 public:
  explicit Input(CodecFilter* owner) : BaseInputPin(owner, L"Input"), owner_(owner) {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override { return owner_->checkInputType(mt); }
  HRESULT setMediaType(const AM_MEDIA_TYPE& mt) override { return owner_->setInputType(mt); }
  HRESULT receive(IMediaSample* sample) override {
    // Tested before the run state: a pause with the output unconnected opens no codec, so the next
    // test would fail such samples instead of dropping them.
    if (!owner_->outputPin()->isConnected()) return S_OK;
    if (!owner_->context_ || owner_->drained_) return VFW_E_WRONG_STATE;
    return owner_->process(sample);
  }
  HRESULT endOfStream() override {
    // Drain first: what the codec still holds has to reach the peer before the end of stream does.
    HRESULT hr = owner_->drain();
    if (FAILED(hr)) return hr;
    BaseOutputPin* out = downstream();
    return out != nullptr ? out->deliverEndOfStream() : S_OK;
  }
  HRESULT beginFlush() override {
    BaseOutputPin* out = downstream();
    return out != nullptr ? out->deliverBeginFlush() : S_OK;
  }
  HRESULT endFlush() override {
    owner_->flushed();
    BaseOutputPin* out = downstream();
    return out != nullptr ? out->deliverEndFlush() : S_OK;
  }
  HRESULT newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    BaseOutputPin* out = downstream();
    return out != nullptr ? out->deliverNewSegment(start, stop, rate) : S_OK;
  }

 private:
  // The output pin while it is connected; null otherwise, and stream events end here.
  BaseOutputPin* downstream() const noexcept {
    BaseOutputPin* out = owner_->outputPin();
    return out->isConnected() ? out : nullptr;
  }

  CodecFilter* const owner_;
};

class CodecFilter::Output final : public BaseOutputPin {
 public:
  explicit Output(CodecFilter* owner) : BaseOutputPin(owner, L"Output"), owner_(owner) {}

 protected:
  // The output types follow from the input type.
  HRESULT checkConnect(IPin* peer) override {
    if (!owner_->input_->isConnected()) return VFW_E_NOT_CONNECTED;
    return BaseOutputPin::checkConnect(peer);
  }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    if (!owner_->input_->isConnected()) return VFW_E_NOT_CONNECTED;
    return owner_->checkOutputType(mt);
  }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    // S_FALSE reads as the end of the list, so an unconnected input gives an empty list and no
    // error.
    if (!owner_->input_->isConnected()) return S_FALSE;
    return owner_->getOutputType(position, mt);
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override { return owner_->decideBufferSize(props); }

 private:
  CodecFilter* const owner_;
};

CodecFilter::CodecFilter(REFCLSID clsid)
    : BaseFilter(clsid), input_(std::make_unique<Input>(this)), output_(std::make_unique<Output>(this)) {
  addPin(input_.get());
  addPin(output_.get());
}

// stopCodec() is pure virtual here and the derived part is already gone, so the destructor ends
// the run itself.
CodecFilter::~CodecFilter() { endRun(); }

BaseInputPin* CodecFilter::inputPin() const noexcept { return input_.get(); }
BaseOutputPin* CodecFilter::outputPin() const noexcept { return output_.get(); }

HRESULT CodecFilter::onStateChange(FILTER_STATE from, FILTER_STATE to) {
  HRESULT hr = BaseFilter::onStateChange(from, to);
  if (FAILED(hr)) return hr;
  if (from == State_Stopped && to == State_Paused && output_->isConnected()) return openCodec();
  // Also reached when no codec was opened, so stopCodec() must cope without a run, as endRun()
  // does.
  if (to == State_Stopped) stopCodec();
  return S_OK;
}

HRESULT CodecFilter::startRun(CodecContextPtr context) {
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) return E_OUTOFMEMORY;
  context_ = std::move(context);
  nextNumber_ = 0;
  drained_ = false;
  return S_OK;
}

void CodecFilter::endRun() noexcept {
  context_.reset();
  av_packet_free(&packet_);
}

HRESULT CodecFilter::drain() {
  if (!context_ || drained_ || !output_->isConnected()) return S_OK;
  // Set before finish(), so a second end of stream in the run does not call it again, even after a
  // failure.
  drained_ = true;
  return finish();
}

HRESULT CodecFilter::deliveryBuffer(ComPtr<IMediaSample>& sample, BYTE*& data) {
  HRESULT hr = output_->getDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  return sample->GetPointer(&data);
}

std::int64_t CodecFilter::keepTimes(IMediaSample* in) {
  // The slot is the number modulo 512: number 512 reuses slot 0, so an entry is overwritten by the
  // 512th sample after it.
  KeptTimes& t = times_[static_cast<std::size_t>(nextNumber_) % kTimesRing];
  t.result = in->GetTime(&t.start, &t.end);
  // IsDiscontinuity answers no with S_FALSE, which is a success code too, hence the exact
  // comparison.
  t.discontinuity = in->IsDiscontinuity() == S_OK;
  return nextNumber_++;
}

void CodecFilter::restoreTimes(std::int64_t number, IMediaSample* out) const {
  const KeptTimes& t = kept(number);
  // SetTime takes non-const pointers, so it gets copies of the kept values.
  REFERENCE_TIME start = t.start, end = t.end;
  if (t.result == S_OK) {
    out->SetTime(&start, &end);
  } else if (t.result == VFW_S_NO_STOP_TIME) {
    out->SetTime(&start, nullptr);
  }
}

bool CodecFilter::keptDiscontinuity(std::int64_t number) const noexcept { return kept(number).discontinuity; }

}  // namespace platform::detail
