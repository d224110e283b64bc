// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com/DeviceEnumerator.h"

#include "com/BuiltinClasses.h"
#include "com/MonikerEnumerator.h"

#include <platform/boundary.h>
#include <platform/registry.h>

#include <new>

namespace platform::detail {

// Turns the current entries of a category into monikers and hands them out behind one enumerator.
// Each entry is copied into its moniker, so the enumerator is a snapshot; one failing moniker ends
// the whole call with its error.
HRESULT DeviceEnumerator::CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) try {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  MonikerEnumerator::Monikers monikers;
  for (const CategoryEntry& entry : categoryEntries(category)) {
    if ((flags & CDEF_MERIT_ABOVE_DO_NOT_USE) && entry.filterData.merit <= MERIT_DO_NOT_USE) continue;
    ComPtr<IMoniker> moniker;
    if (HRESULT hr = createEntryMoniker(category, entry, moniker.put()); FAILED(hr)) return hr;
    monikers.push_back(std::move(moniker));
  }
  // S_FALSE passes SUCCEEDED while the enumerator stays null, so callers must test for S_OK or the
  // pointer.
  if (monikers.empty()) return S_FALSE;
  *enumerator = makeComObject<MonikerEnumerator>(std::move(monikers)).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

}  // namespace platform::detail

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::detail::deviceEnumeratorClass() {
  // The null category makes the class creatable without listing it anywhere.
  return {CLSID_SystemDeviceEnum, L"System Device Enumerator", engineFactory<DeviceEnumerator>(), nullptr, {}};
}
