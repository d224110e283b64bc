// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com/EntryMoniker.h"

#include "com/Creation.h"
#include "com/PropertyBag.h"

#include <platform/boundary.h>

#include <cstring>
#include <new>
#include <utility>

namespace platform::detail {

// Wraps a private copy of one category entry and answers every request from it. Binding to the
// object runs code that creates it, while binding to storage only exposes the entry's properties.
// Category and display name together are its identity, for comparing and hashing alike. Both
// members are const, so the answers about identity cannot change during its life.
EntryMoniker::EntryMoniker(REFGUID category, CategoryEntry entry) : category_(category), entry_(std::move(entry)) {}

HRESULT EntryMoniker::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_EntryMoniker;
  return S_OK;
}

HRESULT EntryMoniker::BindToObject(IBindCtx* /*bindCtx*/, IMoniker* /*left*/, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An entry with its own factory bypasses the class registry here, so its CLSID need not be
  // registered.
  if (entry_.factory) return createFromFactory(entry_.factory, riid, ppv);
  return CoCreateInstance(entry_.clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
}
ORVEX_CATCH_HRESULT

HRESULT EntryMoniker::BindToStorage(IBindCtx* /*bindCtx*/, IMoniker* /*left*/, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IPropertyBag) return E_NOINTERFACE;
  // detach passes the bag's reference to the caller, who must release it.
  auto bag = makeComObject<PropertyBag>(entry_.properties);
  *ppv = static_cast<IPropertyBag*>(bag.detach());
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT EntryMoniker::IsEqual(IMoniker* other) {
  // Only our own monikers can name an entry; anything else names something else.
  auto* entry = dynamic_cast<EntryMoniker*>(other);
  // A null `other` also ends here, since dynamic_cast of null gives null.
  if (entry == nullptr) return S_FALSE;
  return entry->category_ == category_ && entry->entry_.displayName == entry_.displayName ? S_OK : S_FALSE;
}

HRESULT EntryMoniker::Hash(DWORD* hash) {
  if (hash == nullptr) return E_POINTER;
  // FNV-1a over the category's bytes and the display name: stable across runs.
  std::uint32_t h = 2166136261u;
  // Feeds a value low byte first: 0x41 goes in as 0x41, 0, 0, 0.
  auto mix = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      h ^= (value >> (8 * i)) & 0xFF;
      h *= 16777619u;
    }
  };
  std::uint32_t words[4];
  std::memcpy(words, &category_, sizeof(words));
  for (std::uint32_t w : words) mix(w);
  // Hashing just the fields IsEqual compares makes equal monikers hash alike.
  for (wchar_t c : entry_.displayName) mix(static_cast<std::uint32_t>(c));
  *hash = h;
  return S_OK;
}

HRESULT EntryMoniker::GetDisplayName(IBindCtx* /*bindCtx*/, IMoniker* /*left*/, LPOLESTR* displayName) {
  if (displayName == nullptr) return E_POINTER;
  // One more character for the terminator, which c_str() supplies to the copy; the caller frees
  // the block with CoTaskMemFree.
  const std::size_t bytes = (entry_.displayName.size() + 1) * sizeof(OLECHAR);
  *displayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (*displayName == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*displayName, entry_.displayName.c_str(), bytes);
  return S_OK;
}

}  // namespace platform::detail
