// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/ExtTransportCtrl.h>

#include <Orvex/OrvexException.h>

namespace Orvex {

// Takes the filter's IAMExtTransport once, in the constructor, and reads or writes the transport
// mode through it; a filter without it throws error 50, so setMode and getMode need no null test.
CExtTransportCtrl::CExtTransportCtrl(const CFilter& filter) {
  const HRESULT hr = filter.get()->QueryInterface(IID_IAMExtTransport, itf_.putVoid());
  if (FAILED(hr) || itf_.isNull()) throw COrvexException(50u);
}

CExtTransportCtrl::CExtTransportCtrl(const CExtTransportCtrl& other) : itf_(other.itf_) {}

CExtTransportCtrl& CExtTransportCtrl::operator=(CExtTransportCtrl& other) {
  itf_ = other.itf_;
  return *this;
}

CExtTransportCtrl::~CExtTransportCtrl() = default;

void CExtTransportCtrl::setMode(long mode) {
  if (SUCCEEDED(itf_->put_Mode(static_cast<LONG>(mode)))) return;
  LONG current = 0;
  // A device may refuse a mode it already has, so error 51 needs a differing or unreadable mode.
  if (SUCCEEDED(itf_->get_Mode(&current)) && current == mode) return;
  throw COrvexException(51u);
}

long CExtTransportCtrl::getMode() {
  LONG mode = 0;
  if (FAILED(itf_->get_Mode(&mode))) throw COrvexException(52u);
  return mode;
}

}  // namespace Orvex
