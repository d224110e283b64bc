// SPDX-License-Identifier: LGPL-2.1-or-later
// Media-type helpers. Same rules as the library's CMediaTypeImpl helpers: a format block is
// owned exactly when cbFormat is not 0, and a set pUnk carries one reference.
#include <platform/com.h>
#include <platform/media.h>

#include <cstring>

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

// E_POINTER for a null argument, and for a source that claims a block (cbFormat not 0) with a
// null pbFormat; copying onto itself changes nothing. After E_OUTOFMEMORY or that E_POINTER,
// dest has no block but holds its pUnk reference, so FreeMediaType on it stays balanced.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source) {
  if (dest == nullptr || source == nullptr) return E_POINTER;
  if (dest == source) return S_OK;
  *dest = *source;
  HRESULT hr = S_OK;
  if (source->cbFormat != 0) {
    void* block = source->pbFormat != nullptr ? CoTaskMemAlloc(source->cbFormat) : nullptr;
    if (block != nullptr) {
      std::memcpy(block, source->pbFormat, source->cbFormat);
      dest->pbFormat = static_cast<BYTE*>(block);
    } else {
      dest->cbFormat = 0;
      dest->pbFormat = nullptr;
      hr = source->pbFormat != nullptr ? E_OUTOFMEMORY : E_POINTER;
    }
  }
  if (dest->pUnk != nullptr) dest->pUnk->AddRef();
  return hr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (source == nullptr) return nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (mt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(mt, source))) {
    DeleteMediaType(mt);
    return nullptr;
  }
  return mt;
}
