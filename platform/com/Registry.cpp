// SPDX-License-Identifier: LGPL-2.1-or-later
// The public face of the class and category registries (platform/registry.h).
#include "com/BuiltinClasses.h"
#include "com/CategoryRegistry.h"
#include "com/ClassRegistry.h"
#include "com/EntryMoniker.h"
#include "com/GuidText.h"

#include <platform/boundary.h>
#include <platform/registry.h>

#include <new>
#include <utility>

namespace platform {

namespace {

// Passes the public registry calls on to the class and category registries. Both are reached
// through accessors that call registerBuiltinClasses first, so that call comes before each lookup
// or change made here. makeCategoryEntry and createEntryMoniker use neither registry: they build
// their result from the arguments alone.
detail::ClassRegistry& classes() {
  detail::registerBuiltinClasses();
  return detail::ClassRegistry::instance();
}

// New category functions should come through here too, or they could run before
// registerBuiltinClasses has been called.
detail::CategoryRegistry& categories() {
  detail::registerBuiltinClasses();
  return detail::CategoryRegistry::instance();
}

}  // namespace

// The display name joins category and class as "@device:sw:{category}\{clsid}". Two entries for
// the same pair therefore get the same display name, even when their friendly names differ.
CategoryEntry makeCategoryEntry(REFGUID category, REFCLSID clsid, const std::wstring& friendlyName,
                                const FilterData& data) {
  // Formatted once, so the display name and the CLSID property carry the same text.
  const std::wstring clsidText = detail::guidText(clsid);
  CategoryEntry entry;
  entry.displayName = L"@device:sw:" + detail::guidText(category) + L"\\" + clsidText;
  entry.properties[L"FriendlyName"] = friendlyName;
  entry.properties[L"CLSID"] = clsidText;
  entry.clsid = clsid;
  entry.filterData = data;
  return entry;
}

HRESULT registerClass(REFCLSID clsid, const std::wstring& name, ClassFactory factory) try {
  return classes().add(clsid, name, std::move(factory));
}
ORVEX_CATCH_HRESULT

HRESULT unregisterClass(REFCLSID clsid) try { return classes().remove(clsid); }
ORVEX_CATCH_HRESULT

bool registeredClassName(REFCLSID clsid, std::wstring& name) { return classes().name(clsid, name); }

ClassFactory classFactory(REFCLSID clsid) { return classes().factory(clsid); }

// Only registers the entry; removal later needs the same category and the entry's display name.
HRESULT registerCategoryEntry(REFGUID category, CategoryEntry entry) try {
  return categories().addEntry(category, std::move(entry));
}
ORVEX_CATCH_HRESULT

HRESULT unregisterCategoryEntry(REFGUID category, const std::wstring& displayName) try {
  return categories().removeEntry(category, displayName);
}
ORVEX_CATCH_HRESULT

ProviderId addCategoryProvider(REFGUID category, CategoryProvider provider) {
  return categories().addProvider(category, std::move(provider));
}

// Takes the id that addCategoryProvider returned.
void removeCategoryProvider(ProviderId id) { categories().removeProvider(id); }

std::vector<CategoryEntry> categoryEntries(REFGUID category) { return categories().entries(category); }

// The entry need not be registered. On success the caller owns the one reference that detach hands
// over; the result is cleared first, so a creation that throws leaves it null.
HRESULT createEntryMoniker(REFGUID category, const CategoryEntry& entry, IMoniker** moniker) try {
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  *moniker = makeComObject<detail::EntryMoniker>(category, entry).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

}  // namespace platform
