// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/AnalogInPin.h"

#include <platform/com.h>

#include <cstring>

namespace platform {

// Offers a single medium, built from the set and id given at construction, and accepts analogue
// video of any subtype or format.
HRESULT AnalogInPin::KsQueryMediums(PKSMULTIPLE_ITEM* list) {
  if (list == nullptr) return E_POINTER;
  // One block holds the header and the medium after it, so a single CoTaskMemFree releases both.
  const ULONG size = sizeof(KSMULTIPLE_ITEM) + sizeof(REGPINMEDIUM);
  auto* item = static_cast<KSMULTIPLE_ITEM*>(CoTaskMemAlloc(size));
  if (item == nullptr) return E_OUTOFMEMORY;
  item->Size = size;
  item->Count = 1;
  const REGPINMEDIUM m{mediumSet_, mediumId_, 0};
  // `item + 1` is the first byte past the header, where the list's entries begin.
  std::memcpy(item + 1, &m, sizeof m);
  *list = item;
  return S_OK;
}

HRESULT AnalogInPin::KsQueryInterfaces(PKSMULTIPLE_ITEM* list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  return E_NOTIMPL;
}

HRESULT AnalogInPin::checkMediaType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_AnalogVideo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace platform
