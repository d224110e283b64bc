// SPDX-License-Identifier: LGPL-2.1-or-later
// CExtTransportCtrl: the transport mode of a tape device (IAMExtTransport of its filter).
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/smart_com.h>

#include <platform/devicecontrol.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Errors carry only their number: 50 no transport, 51 mode not set, 52 mode not read.
class CExtTransportCtrl {
 public:
  explicit CExtTransportCtrl(const CFilter& filter);
  CExtTransportCtrl(const CExtTransportCtrl& other);
  CExtTransportCtrl& operator=(CExtTransportCtrl& other);
  virtual ~CExtTransportCtrl();

  // Succeeds also when the write fails but the transport already is in `mode`.
  void setMode(long mode);
  long getMode();

 private:
  smart_com<IAMExtTransport> itf_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
