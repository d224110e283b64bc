// SPDX-License-Identifier: LGPL-2.1-or-later
// CPropertyBase: one adjustable image or camera property of a capture device.
#pragma once

#include <platform/export.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Every operation reads or writes the device at the call; nothing is cached. Failures are
// COrvexException with the item class's reading or writing error number. No locks.
class CPropertyBase {
 public:
  enum tCategory { eVideoProcAmp = 0, eCameraControl = 1 };

  CPropertyBase();
  CPropertyBase(const CPropertyBase& other);
  CPropertyBase& operator=(const CPropertyBase& other);
  virtual ~CPropertyBase();

  virtual tCategory getCategoryID() const = 0;
  virtual long getPropertyID() const = 0;
  virtual std::string getPropertyName() const = 0;
  virtual void getRange(long& min, long& max, long& delta, long& def, long& propFlags) const = 0;
  virtual long getMinVal() const = 0;
  virtual long getMaxVal() const = 0;
  virtual long getDelta() const = 0;
  virtual long getDefault() const = 0;
  // The mode flags the property supports (1 automatic, 2 manual).
  virtual long getPropertyFlagAv() const = 0;
  // Nothing when automatic mode is unsupported or already on; else automatic with the default.
  virtual void setAutomatic() = 0;
  virtual void setManual(long value) = 0;
  // Manual with the default value; when that fails, manual with the minimum (whose failure
  // propagates).
  virtual void setManual();
  virtual bool isAutomatic() const = 0;
  virtual bool isAutomaticAvailable() const = 0;
  virtual long getValue() const = 0;
  // Keeps the current mode flags.
  virtual void setValue(long value) = 0;
  // Keeps the current value.
  virtual void setFlags(long flags) = 0;
  virtual long getFlags() const = 0;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
