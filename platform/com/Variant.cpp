// SPDX-License-Identifier: LGPL-2.1-or-later
// VARIANT: initialisation, clearing and deep copies of the types the platform knows.
#include <platform/com.h>

namespace {

enum class Ownership { None, Text, Reference, Unknown };

Ownership ownershipOf(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return Ownership::None;
    case VT_BSTR:
      return Ownership::Text;
    case VT_UNKNOWN:
      return Ownership::Reference;
    default:
      return Ownership::Unknown;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->ullVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_POINTER;
  switch (ownershipOf(v->vt)) {
    case Ownership::Unknown:
      return DISP_E_BADVARTYPE;  // we cannot know what it owns: leave it alone
    case Ownership::Text:
      SysFreeString(v->bstrVal);
      break;
    case Ownership::Reference:
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    case Ownership::None:
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_POINTER;
  if (dest == src) return S_OK;
  const Ownership kind = ownershipOf(src->vt);
  if (kind == Ownership::Unknown) return DISP_E_BADVARTYPE;

  // Make the copy before clearing dest, so a failure leaves dest as it was.
  VARIANT copy = *src;
  if (kind == Ownership::Text && src->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  }
  // Referenced before dest lets go, in case dest held the only reference to the same object.
  if (kind == Ownership::Reference && copy.punkVal != nullptr) copy.punkVal->AddRef();
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
    if (kind == Ownership::Text) SysFreeString(copy.bstrVal);
    if (kind == Ownership::Reference && copy.punkVal != nullptr) copy.punkVal->Release();
    return hr;
  }
  *dest = copy;
  return S_OK;
}
