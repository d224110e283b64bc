// SPDX-License-Identifier: LGPL-2.1-or-later
// CUnknownImpl: IUnknown for the library's callback objects, written once.
#pragma once

#include <Orvex/UnknownRefImpl.h>

#include <platform/unknown.h>

// The bases of a callback object that implements the one callback interface `I`, in the
// order the callback classes have them: I, then the count of CUnknownRefImpl.
// QueryInterface answers IID_IUnknown and I's own IID with an added reference; any other IID
// gives E_NOINTERFACE and leaves *ppv untouched; a null ppv gives E_POINTER. AddRef and
// Release return the new count; the last Release deletes the object.
template <class I>
class CUnknownImpl : public I, public CUnknownRefImpl {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != uuidof<I>()) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return addRefImpl(); }
  ULONG Release() override { return releaseImpl(); }
};
