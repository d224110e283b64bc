// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FrameGrabber.h>

#include <Orvex/OrvexException.h>
#include <Orvex/UnknownImpl.h>
#include <Orvex/smart_ptr.h>

#include <platform/sync.h>

namespace Orvex {

// The grabber's ISampleGrabberCB: forwards each sample to the registered function and keeps
// the format the caller asked for.
class CFrameGrabberCB : public CUnknownImpl<ISampleGrabberCB> {
 public:
  HRESULT SampleCB(double /*sampleTime*/, IMediaSample* sample) override {
    // The pair is read as one unit, so a concurrent change never mixes an old function with
    // a new context; the call itself runs without the lock.
    Registration r;
    {
      platform::MutexLock lock(mutex_);
      r = registration_;
    }
    // With nothing registered, as after removeCB, the sample is passed over with S_OK and the
    // stream goes on.
    if (r.function == nullptr) return S_OK;
    // The function takes a non-const smart_com reference, so the raw pointer needs a named wrapper
    // that lives until the call returns.
    smart_com<IMediaSample> held(sample);
    r.function(r.context, held);
    return S_OK;
  }
  // The constructor registers with method 0, which selects SampleCB, so the grabber does not
  // deliver through this method.
  HRESULT BufferCB(double /*sampleTime*/, BYTE* /*buffer*/, LONG /*length*/) override { return E_NOTIMPL; }

  void set(void* context, CFrameGrabber::FrameFunction function) {
    // The lock covers the swap only and does not wait for a running call. A call that copied the
    // old pair may still be in progress when removeCB returns, so its context must outlive that
    // call.
    platform::MutexLock lock(mutex_);
    registration_ = {function, context};
  }

  // It lives here and not in CFrameGrabber so that copies of the wrapper see one format. SampleCB
  // does not use it, and mutex_ covers only the registered pair.
  smart_ptr<CVideoFormat> format;

 private:
  struct Registration {
    CFrameGrabber::FrameFunction function = nullptr;
    void* context = nullptr;
  };
  platform::Mutex mutex_;
  Registration registration_ ORVEX_GUARDED_BY(mutex_);
};

namespace {

// Both constructor failures share this text and error 40; the result code tells them apart.
const char* const kCtorText = "CFrameGrabber::CFrameGrabber() : retrieving interface to ISampleGrabber failed";

}  // namespace

CFrameGrabber::CFrameGrabber() : CFilter(CLSID_SampleGrabber, std::wstring()) {
  HRESULT hr = get()->QueryInterface(IID_ISampleGrabber, grabber_.putVoid());
  if (FAILED(hr) || grabber_.isNull())
    throw COrvexException(kCtorText, FAILED(hr) ? hr : E_NOINTERFACE, 40, __FILE__, __LINE__);
  // The reference from new belongs to this wrapper and is given back in the destructor.
  callback_ = new CFrameGrabberCB();
  // The grabber need not keep a copy of each sample, since the samples are handed over through the
  // callback.
  grabber_->SetBufferSamples(FALSE);
  hr = grabber_->SetCallback(callback_, 0);
  if (FAILED(hr)) {
    // A constructor that throws does not get its destructor run, so this raw pointer has to be
    // released by hand.
    callback_->Release();
    callback_ = nullptr;
    throw COrvexException(kCtorText, hr, 40, __FILE__, __LINE__);
  }
}

CFrameGrabber::CFrameGrabber(const CFrameGrabber& other)
    : CFilter(other), grabber_(other.grabber_), callback_(other.callback_) {
  if (callback_ != nullptr) callback_->AddRef();
}

CFrameGrabber& CFrameGrabber::operator=(CFrameGrabber& other) {
  if (this == &other) return *this;
  CFilter::operator=(other);
  grabber_ = other.grabber_;
  CFrameGrabberCB* old = callback_;
  callback_ = other.callback_;
  // When both wrappers already share one callback object, its count goes up by one here and down
  // by one on the next line, leaving it unchanged.
  if (callback_ != nullptr) callback_->AddRef();
  if (old != nullptr) old->Release();
  return *this;
}

CFrameGrabber::~CFrameGrabber() {
  if (callback_ != nullptr) callback_->Release();
  grabber_.reset();
}

void CFrameGrabber::setMediaType(const CVideoFormat& format) {
  callback_->format = make_smart<CVideoFormat>(format);
  const HRESULT hr = grabber_->SetMediaType(callback_->format.get());
  if (FAILED(hr))
    throw COrvexException("CFrameGrabber::setFormat( const CVideoFormat& v ) : SetMediaType failed", hr, 41, __FILE__,
                          __LINE__);
}

CVideoFormat CFrameGrabber::getMediaType() {
  smart_ptr<CPin> in = getInputPin(0);
  smart_ptr<CVideoFormat>& stored = callback_->format;
  if (in->isConnected()) {
    // Through a temporary, so the stored format's old block is freed and nothing leaks.
    AM_MEDIA_TYPE connected{};
    // With no stored format, a null destination is passed and the grabber is expected to refuse
    // it. The throw below then keeps the empty pointer from being dereferenced.
    const HRESULT hr = grabber_->GetConnectedMediaType(stored ? &connected : nullptr);
    if (FAILED(hr))
      throw COrvexException("CFrameGrabber::getFormat() : retrieving the connection media type failed", hr, 42,
                            __FILE__, __LINE__);
    // The cast picks the base assignment that takes a plain AM_MEDIA_TYPE. It has to come before
    // freeMediaType, which releases the format block of the source.
    static_cast<CMediaTypeImpl&>(*stored) = connected;
    CMediaTypeImpl::freeMediaType(connected);
    return *stored;
  }
  if (!stored)
    throw COrvexException("CFrameGrabber::getFormat() : Framegrabber unconnected and no CVideoFormat set", 42, __FILE__,
                          __LINE__);
  return *stored;
}

void CFrameGrabber::addCB(void* context, FrameFunction function) { callback_->set(context, function); }

void CFrameGrabber::removeCB(FrameFunction /*function*/) { callback_->set(nullptr, nullptr); }

}  // namespace Orvex
