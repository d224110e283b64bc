// SPDX-License-Identifier: LGPL-2.1-or-later
// The system device enumerator (class CLSID_SystemDeviceEnum): monikers for a category's
// entries, read afresh from the category registry on every call.
#pragma once

#include <platform/comobject.h>
#include <platform/devenum.h>

namespace platform::detail {

class DeviceEnumerator : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) override;
};

}  // namespace platform::detail
