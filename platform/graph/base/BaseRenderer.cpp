// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/BaseRenderer.h>
#include <platform/graph.h>

namespace platform {

// Renders samples from a single input pin, either at once or when their stream time comes. The pin
// forwards its calls to the filter, where receive waits if needed and then calls render. State
// changes, flushes and engineHalt wake that wait, which then looks at the state afresh. The
// control side publishes the clock and start time under waitMutex_ and raises runEpoch_; the
// streaming side copies them when it sees a new number. An end of stream is reported once, held
// back until the filter runs.
class BaseRenderer::Input : public BaseInputPin {
 public:
  Input(BaseRenderer* filter, std::wstring name) : BaseInputPin(filter, std::move(name)), owner_(filter) {}

  HRESULT ReceiveCanBlock() override { return owner_->presentation_ == Presentation::AtSampleTime ? S_OK : S_FALSE; }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return owner_->checkMediaType(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override { return owner_->getMediaType(position, mt); }
  HRESULT receive(IMediaSample* sample) override { return owner_->receive(sample); }
  HRESULT endOfStream() override {
    owner_->endOfStream();
    return S_OK;
  }
  HRESULT beginFlush() override {
    owner_->wake();
    return S_OK;
  }
  HRESULT endFlush() override {
    owner_->resetEndOfStream();
    return S_OK;
  }

 private:
  BaseRenderer* const owner_;
};

BaseRenderer::BaseRenderer(REFCLSID clsid, Presentation presentation, std::wstring pinName)
    : BaseFilter(clsid), presentation_(presentation), input_(std::make_unique<Input>(this, std::move(pinName))) {
  // The filter's list gets a plain pointer; input_ keeps the ownership.
  addPin(input_.get());
}

BaseRenderer::~BaseRenderer() = default;

BaseInputPin* BaseRenderer::inputPin() const noexcept { return input_.get(); }

HRESULT BaseRenderer::getMediaType(ULONG /*position*/, OwnedMediaType& /*mt*/) { return S_FALSE; }

HRESULT BaseRenderer::receive(IMediaSample* sample) {
  if (presentation_ == Presentation::AtSampleTime) {
    HRESULT hr = waitForPresentation(sample);
    // S_FALSE from a flush also ends here, so the sample is dropped without being rendered.
    if (hr != S_OK) return hr;
  }
  return render(sample);
}

HRESULT BaseRenderer::waitForPresentation(IMediaSample* sample) {
  for (;;) {
    wait_.arm();  // before the look at the state: a change after it ends the wait below
    const FILTER_STATE now = presenting_.load();
    if (now == State_Stopped) return VFW_E_WRONG_STATE;
    if (input_->isFlushing()) return S_FALSE;
    if (now == State_Paused) {
      // A paused filter holds the sample here; after the wake-up the loop arms again and rereads
      // the state.
      wait_.waitForWake();
      continue;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    // A sample without a start time is rendered at once. One that lacks only a stop time still
    // waits, as that is a success code.
    if (FAILED(sample->GetTime(&start, &end))) return S_OK;
    switch (waitForStreamTime(start)) {
      case ClockWait::Result::Woken:
        continue;
      case ClockWait::Result::Due:
      case ClockWait::Result::Signalled:
      case ClockWait::Result::Failed:  // no clock, or it refused: render rather than hold
        return S_OK;
    }
  }
}

ClockWait::Result BaseRenderer::waitForStreamTime(REFERENCE_TIME streamTime) {
  const unsigned epoch = runEpoch_.load(std::memory_order_acquire);
  // The lock is taken only after a state change, not for each sample.
  if (epoch != streamEpoch_) {
    ComPtr<IReferenceClock> previous;  // released after the lock
    MutexLock lock(waitMutex_);
    previous = std::move(streamClock_);
    streamClock_ = runClock_;
    streamStart_ = runStart_;
    // Read again under the lock, so the number matches the values just copied even if another
    // change came in between.
    streamEpoch_ = runEpoch_.load(std::memory_order_relaxed);
  }
  if (!streamClock_) return ClockWait::Result::Failed;
  // Guards the sum below against overflow. With a start of 1'000'000 and a stream time of 400'000
  // the wait ends at clock time 1'400'000.
  if (streamTime > 0 && streamStart_ > MAXLONGLONG - streamTime) return ClockWait::Result::Failed;
  return wait_.waitUntil(streamClock_.get(), streamStart_ + streamTime);
}

void BaseRenderer::wake() { wait_.wake(); }

void BaseRenderer::endOfStream() {
  bool post = false;
  {
    RecursiveLock lock(filterLock());
    if (endPosted_) return;
    if (presenting_.load() == State_Running) {
      endPosted_ = true;
      post = true;
    } else {
      endPending_ = true;
    }
  }
  // Sent after the filter lock is released, so the event's receiver is not called under it.
  if (post) notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void BaseRenderer::resetEndOfStream() {
  RecursiveLock lock(filterLock());
  endPending_ = false;
  endPosted_ = false;
}

HRESULT BaseRenderer::engineStateChange(FILTER_STATE from, FILTER_STATE to) {
  // A new stream begins, so an end of stream noted for the last one must not count.
  if (from == State_Stopped) resetEndOfStream();
  ComPtr<IReferenceClock> previous;  // released after the lock
  {
    MutexLock lock(waitMutex_);
    presenting_.store(to);
    previous = std::move(runClock_);
    runClock_ = to == State_Running ? clock() : nullptr;
    runStart_ = startTime();
    // Raised after the fields are set: a streaming thread that sees the new number goes on to copy
    // them.
    runEpoch_.fetch_add(1, std::memory_order_release);
  }
  if (to == State_Stopped) {
    // The streaming side has finished (Stop waited for it): its copy goes with the run.
    streamClock_.reset();
    // Any number other than the current one forces a fresh copy in the next run: at epoch 7 this
    // stores 6, and at 0 the unsigned value wraps and still differs.
    streamEpoch_ = runEpoch_.load(std::memory_order_relaxed) - 1;
  }
  wake();
  if (to == State_Running && endPending_ && !endPosted_) {
    endPending_ = false;
    endPosted_ = true;
    notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }
  return S_OK;
}

void BaseRenderer::engineHalt() {
  // Stored before the wake-up, so that a waiting receive sees it and returns VFW_E_WRONG_STATE.
  // Clock and epoch are left to engineStateChange.
  presenting_.store(State_Stopped);
  wake();
}

}  // namespace platform
