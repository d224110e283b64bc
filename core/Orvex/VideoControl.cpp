// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoControl.h>

#include <Orvex/OrvexException.h>
#include <Orvex/VideoCaptureDevice.h>

#include <platform/com.h>

namespace Orvex {

namespace {

// Reads and changes the control flags and frame rates of a capture pin by passing each call to the
// device filter's IAMVideoControl. The constructor obtains that interface once, and the other
// methods rely on it being there. Capability questions go through caps(), questions about the
// current state through mode(), and the on/off setters through setBit(), which reads the mode
// before it writes. These helpers take the message text from their caller, so an exception names
// the public method that failed.
constexpr unsigned int kReadError = 47;
constexpr unsigned int kWriteError = 48;

}  // namespace

CVideoControl::CVideoControl(const CVideoCaptureDevice& op, const CPin& pin) : pin_(pin) {
  const HRESULT hr = op.get()->QueryInterface(IID_IAMVideoControl, itf_.putVoid());
  // A success code with a null pointer also counts as a failure. It is reported as E_NOINTERFACE,
  // because hr itself would then look like success.
  if (FAILED(hr) || itf_.isNull())
    throw COrvexException(
        "CVideoControl::CVideoControl( CVideoCaptureDevice& op, CPin& pin ) : failed to retrieve interface",
        FAILED(hr) ? hr : E_NOINTERFACE, 36, __FILE__, __LINE__);
}

CVideoControl::CVideoControl(const CVideoControl& other) : itf_(other.itf_), pin_(other.pin_) {}

CVideoControl& CVideoControl::operator=(CVideoControl& other) {
  itf_ = other.itf_;
  pin_ = other.pin_;
  return *this;
}

CVideoControl::~CVideoControl() = default;

LONG CVideoControl::caps(const char* message) const {
  LONG value = 0;
  // The interface belongs to the whole filter, so the pin must be named in each call. The cast
  // removes const only to reach get(), and the second get() yields the raw pointer.
  const HRESULT hr = itf_->GetCaps(const_cast<CPin&>(pin_).get().get(), &value);
  if (FAILED(hr)) throw COrvexException(message, hr, kReadError, __FILE__, __LINE__);
  return value;
}

LONG CVideoControl::mode(const char* message) const {
  LONG value = 0;
  const HRESULT hr = itf_->GetMode(const_cast<CPin&>(pin_).get().get(), &value);
  if (FAILED(hr)) throw COrvexException(message, hr, kReadError, __FILE__, __LINE__);
  return value;
}

void CVideoControl::setBit(LONG bit, bool on, const char* getMessage, const char* setMessage) {
  // The mode is written as a whole, so the current flags are needed to keep the others. If this
  // read fails, nothing is written.
  const LONG current = mode(getMessage);
  // The masked value is made a bool before the comparison, since a flag such as 4 would not equal
  // true. With mode 5, switching on bit 2 gives 7 and switching off bit 4 gives 1, while switching
  // on bit 4 returns here.
  if (((current & bit) != 0) == on) return;
  const LONG next = on ? (current | bit) : (current & ~bit);
  const HRESULT hr = itf_->SetMode(pin_.get().get(), next);
  if (FAILED(hr)) throw COrvexException(setMessage, hr, kWriteError, __FILE__, __LINE__);
}

bool CVideoControl::canFlipHorizontal() const {
  return (caps("bool\tCVideoControl::canFlipHorizontal() : GetCaps failed") & VideoControlFlag_FlipHorizontal) != 0;
}

bool CVideoControl::canFlipVertical() const {
  return (caps("bool\tCVideoControl::canFlipVertical() : GetCaps failed") & VideoControlFlag_FlipVertical) != 0;
}

bool CVideoControl::hasExternalTrigger() const {
  return (caps("bool\tCVideoControl::hasExternalTrigger() : GetCaps failed") &
          VideoControlFlag_ExternalTriggerEnable) != 0;
}

void CVideoControl::trigger() {
  const LONG current = mode("bool\tCVideoControl::trigger() : GetCaps failed");
  // Unlike setBit, this writes even when the bit is already set, so that every call reaches the
  // device.
  const HRESULT hr = itf_->SetMode(pin_.get().get(), current | VideoControlFlag_Trigger);
  if (FAILED(hr))
    throw COrvexException("bool\tCVideoControl::trigger() : SetCaps failed", hr, kWriteError, __FILE__, __LINE__);
}

// Tests the same flag as canFlipHorizontal, but in the current mode instead of the capabilities.
bool CVideoControl::getFlipHorizontal() const {
  return (mode("bool\tCVideoControl::getFlipHorizontal() : GetCaps failed") & VideoControlFlag_FlipHorizontal) != 0;
}

void CVideoControl::setFlipHorizontal(bool on) {
  setBit(VideoControlFlag_FlipHorizontal, on, "bool\tCVideoControl::setFlipHorizontal( bool ) : GetCaps failed",
         "bool\tCVideoControl::setFlipHorizontal( bool ) : SetCaps failed");
}

bool CVideoControl::getFlipVertical() const {
  return (mode("bool\tCVideoControl::getFlipVertical() : GetCaps failed") & VideoControlFlag_FlipVertical) != 0;
}

void CVideoControl::setFlipVertical(bool on) {
  setBit(VideoControlFlag_FlipVertical, on, "bool\tCVideoControl::setFlipVertical( bool ) : GetCaps failed",
         "bool\tCVideoControl::setFlipVertical( bool ) : SetCaps failed");
}

bool CVideoControl::getExternalTrigger() const {
  return (mode("bool\tCVideoControl::getExternalTrigger() : GetCaps failed") &
          VideoControlFlag_ExternalTriggerEnable) != 0;
}

void CVideoControl::setExternalTrigger(bool on) {
  setBit(VideoControlFlag_ExternalTriggerEnable, on, "bool\tCVideoControl::setExternalTrigger( bool ) : GetCaps failed",
         "bool\tCVideoControl::setExternalTrigger( bool ) : SetCaps failed");
}

std::vector<__int64> CVideoControl::getAvailableFrameRates(const CVideoFormat& format) const {
  LONG count = 0;
  LONGLONG* list = nullptr;
  // A format without a usable video header has size 0 x 0, which is passed on as it is.
  HRESULT hr = itf_->GetFrameRateList(const_cast<CPin&>(pin_).get().get(), format.getCapabilityIndex(),
                                      format.getSize(), &count, &list);
  if (FAILED(hr) || list == nullptr) {
    // A missing list replaces even a failure code from the device, so that code is reported only
    // when a list came back with it.
    if (list == nullptr) hr = E_POINTER;
    CoTaskMemFree(list);  // a failing device may still have handed one out
    throw COrvexException("CVideoControl::getAvailableFrameRates( CVideoFormat& format ) : failed", hr, kReadError,
                          __FILE__, __LINE__);
  }
  // A negative count would put the end before the start, so it is treated as 0 and gives an empty
  // vector. The values are copied because the device's list is freed next.
  std::vector<__int64> rates(list, list + (count > 0 ? count : 0));
  CoTaskMemFree(list);
  return rates;
}

__int64 CVideoControl::getCurrentActualFrameRate() const {
  LONGLONG rate = 0;
  const HRESULT hr = itf_->GetCurrentActualFrameRate(const_cast<CPin&>(pin_).get().get(), &rate);
  if (FAILED(hr))
    throw COrvexException("CVideoControl::getCurrentFrameRate() : failed", hr, kReadError, __FILE__, __LINE__);
  return rate;
}

}  // namespace Orvex
