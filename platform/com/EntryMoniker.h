// SPDX-License-Identifier: LGPL-2.1-or-later
// The moniker of one category entry: names it, binds to its object and to its property bag.
#pragma once

#include <platform/comobject.h>
#include <platform/registry.h>

namespace platform::detail {

// The class the entry monikers report through IPersist.
ORVEX_DEFINE_GUID(CLSID_EntryMoniker, 0x4315D437, 0x5B8C, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

class EntryMoniker : public ComObject<IMoniker> {
 public:
  // Keeps its own copy of the entry: later registry changes do not reach it.
  EntryMoniker(REFGUID category, CategoryEntry entry);

  HRESULT GetClassID(CLSID* clsid) override;
  // The entry's factory when it has one, otherwise CoCreateInstance of its CLSID; their
  // failure codes pass through.
  HRESULT BindToObject(IBindCtx* bindCtx, IMoniker* left, REFIID riid, void** ppv) override;
  // IPropertyBag only: a read-only bag over a copy of the entry's properties.
  HRESULT BindToStorage(IBindCtx* bindCtx, IMoniker* left, REFIID riid, void** ppv) override;
  // S_OK for an entry moniker of the same category and display name.
  HRESULT IsEqual(IMoniker* other) override;
  HRESULT Hash(DWORD* hash) override;
  HRESULT GetDisplayName(IBindCtx* bindCtx, IMoniker* left, LPOLESTR* displayName) override;

 private:
  const GUID category_;
  const CategoryEntry entry_;
};

}  // namespace platform::detail
