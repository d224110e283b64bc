#include <platform/base/BaseRenderer.h>
#include <platform/graph.h>

#include <algorithm>
#include <chrono>

namespace platform {

namespace {
// Waits re-read the clock at least this often: a graph clock need not run at the rate of
// the steady clock the wait is timed with.
constexpr auto kLongestWait = std::chrono::milliseconds(50);
}  // namespace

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
  addPin(input_.get());
}

BaseRenderer::~BaseRenderer() = default;

BaseInputPin* BaseRenderer::inputPin() const noexcept { return input_.get(); }

HRESULT BaseRenderer::getMediaType(ULONG /*position*/, OwnedMediaType& /*mt*/) { return S_FALSE; }

HRESULT BaseRenderer::receive(IMediaSample* sample) {
  if (presentation_ == Presentation::AtSampleTime) {
    HRESULT hr = waitForPresentation(sample);
    if (hr != S_OK) return hr;
  }
  return render(sample);
}

HRESULT BaseRenderer::waitForPresentation(IMediaSample* sample) {
  // Only waitMutex_ here: the filter lock is taken before it elsewhere.
  std::unique_lock<std::mutex> lock(waitMutex_);
  for (;;) {
    const FILTER_STATE now = presenting_.load();
    if (now == State_Stopped) return VFW_E_WRONG_STATE;
    if (input_->isFlushing()) return S_FALSE;
    if (now == State_Paused) {
      woken_.wait(lock);
      continue;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    REFERENCE_TIME t = 0;
    if (!runClock_ || FAILED(sample->GetTime(&start, &end)) || FAILED(runClock_->GetTime(&t))) return S_OK;
    const REFERENCE_TIME due = runStart_ + start;
    if (t >= due) return S_OK;
    woken_.wait_for(lock, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds((due - t) * 100), kLongestWait));
  }
}

void BaseRenderer::wake() {
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  woken_.notify_all();
}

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
  if (post) notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void BaseRenderer::resetEndOfStream() {
  RecursiveLock lock(filterLock());
  endPending_ = false;
  endPosted_ = false;
}

HRESULT BaseRenderer::engineStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (from == State_Stopped) resetEndOfStream();
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    presenting_.store(to);
    runClock_ = to == State_Running ? clock() : nullptr;
    runStart_ = startTime();
  }
  woken_.notify_all();
  if (to == State_Running && endPending_ && !endPosted_) {
    endPending_ = false;
    endPosted_ = true;
    notifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }
  return S_OK;
}

void BaseRenderer::engineHalt() {
  presenting_.store(State_Stopped);
  wake();
}

}  // namespace platform
