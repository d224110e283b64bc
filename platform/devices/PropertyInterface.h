// SPDX-License-Identifier: LGPL-2.1-or-later
// IAMVideoProcAmp and IAMCameraControl have the same methods: one implementation in a source
// filter serves both, told apart by the kind `kKind` (a value of the source's own enumeration
// of the two) it passes on. The filter derives from both instantiations and implements the
// three property functions once.
#pragma once

#include <platform/devicecontrol.h>

namespace platform {

template <class Interface, auto kKind>
struct PropertyInterface : Interface {
  using Kind = decltype(kKind);

  HRESULT GetRange(LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    return propertyRange(kKind, p, min, max, step, def, caps);
  }
  HRESULT Set(LONG p, LONG value, LONG flags) override { return propertySet(kKind, p, value, flags); }
  HRESULT Get(LONG p, LONG* value, LONG* flags) override { return propertyGet(kKind, p, value, flags); }
  // The property `p` of kind `kind`: its range, a new value and mode, its value and mode.
  virtual HRESULT propertyRange(Kind kind, LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) = 0;
  virtual HRESULT propertySet(Kind kind, LONG p, LONG value, LONG flags) = 0;
  virtual HRESULT propertyGet(Kind kind, LONG p, LONG* value, LONG* flags) = 0;

 protected:
  ~PropertyInterface() = default;
};

}  // namespace platform
