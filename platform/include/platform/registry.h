// SPDX-License-Identifier: LGPL-2.1-or-later
// The class and category registry: how applications (and tests) register their own filter
// classes and category entries.
//
// A class is a CLSID with a registered name and a factory; CoCreateInstance creates objects
// through it. A category holds entries, each a moniker's worth of data: a unique display
// name, properties read through the moniker's property bag ("FriendlyName", "CLSID", ...),
// the class or factory that BindToObject uses, and the data the filter mapper matches on.
// Entries are static (registered here) or dynamic (from a provider asked on every
// enumeration). All functions are thread-safe.
#pragma once

#include <platform/export.h>
#include <platform/storage.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

ORVEX_PUBLIC_BEGIN

// Merits, as the filter mapper and the intelligent connect rank filters.
enum : DWORD {
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  MERIT_HW_COMPRESSOR = 0x100050,
};

// A pin medium: the kind of physical or logical connection a pin offers.
struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

namespace platform {

// Makes a new object and asks it for `riid`; stores a new reference in *ppv.
using ClassFactory = std::function<HRESULT(REFIID riid, void** ppv)>;

// One pin of a registered filter, as the filter mapper sees it.
struct RegisteredPin {
  bool output = false;
  bool rendered = false;  // the filter renders this input
  bool many = false;      // the filter can create many instances of this pin
  bool zero = false;      // the filter may have none of this pin
  GUID category = GUID_NULL;
  std::vector<std::pair<GUID, GUID>> mediaTypes;  // (major type, subtype); GUID_NULL is a wildcard
  std::vector<REGPINMEDIUM> mediums;
};

// Mapper data of a registered filter.
struct FilterData {
  DWORD merit = MERIT_NORMAL;
  std::vector<RegisteredPin> pins;
};

// A property value of a category entry: text (read as VT_BSTR) or a 32-bit number (VT_I4).
using PropertyValue = std::variant<std::wstring, std::int32_t>;

struct CategoryEntry {
  std::wstring displayName;                          // unique within its category
  std::map<std::wstring, PropertyValue> properties;  // what the property bag offers
  CLSID clsid = GUID_NULL;                           // what BindToObject creates without a factory
  ClassFactory factory;                              // optional: makes this entry's object
  FilterData filterData;
};

// An entry for a software filter class: display name "@device:sw:{CATEGORY}\{CLSID}",
// properties "FriendlyName" and "CLSID" (the class identifier in registry form).
CategoryEntry makeCategoryEntry(REFGUID category, REFCLSID clsid, const std::wstring& friendlyName,
                                const FilterData& data = {});

// Registers a class. S_OK for a new class, S_FALSE when it replaced an earlier registration,
// E_INVALIDARG for a null factory.
HRESULT registerClass(REFCLSID clsid, const std::wstring& name, ClassFactory factory);
// S_OK when the class was registered, S_FALSE when it was not.
HRESULT unregisterClass(REFCLSID clsid);
// The registered name of a class; false when the class is not registered.
bool registeredClassName(REFCLSID clsid, std::wstring& name);
// The factory of a class; empty when the class is not registered.
ClassFactory classFactory(REFCLSID clsid);

// Adds a static entry to a category (the category comes into being with it). An entry with
// the display name of an existing one replaces it (S_FALSE); E_INVALIDARG for an empty
// display name.
HRESULT registerCategoryEntry(REFGUID category, CategoryEntry entry);
// S_OK when the entry was there, S_FALSE when not.
HRESULT unregisterCategoryEntry(REFGUID category, const std::wstring& displayName);

// Supplies dynamic entries of a category; called on every enumeration, on the enumerating
// thread. It must not register or unregister anything itself.
using CategoryProvider = std::function<std::vector<CategoryEntry>()>;
using ProviderId = std::uint64_t;
ProviderId addCategoryProvider(REFGUID category, CategoryProvider provider);
void removeCategoryProvider(ProviderId id);

// The entries of a category now: static entries in registration order, then each
// provider's entries in the order the providers were added.
std::vector<CategoryEntry> categoryEntries(REFGUID category);

// Makes a moniker for an entry (what the device enumerator hands out).
HRESULT createEntryMoniker(REFGUID category, const CategoryEntry& entry, IMoniker** moniker);

}  // namespace platform

ORVEX_PUBLIC_END
