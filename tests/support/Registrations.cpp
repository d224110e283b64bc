// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Registrations.h"

#include <platform/devenum.h>

#include <stdexcept>

namespace orvex_test {

// Ties entries in the class registry and in filter categories to the lifetime of an object.
// Constructors register and save the key that the destructor needs to unregister. On failure they
// throw, and as the destructor of a half-built object does not run, nothing is unregistered that
// was not registered.
ClassRegistration::ClassRegistration(REFCLSID clsid, std::wstring name, platform::ClassFactory factory)
    : clsid_(clsid) {
  if (FAILED(platform::registerClass(clsid, name, std::move(factory)))) {
    throw std::runtime_error("class registration failed");
  }
}

ClassRegistration::~ClassRegistration() { platform::unregisterClass(clsid_); }

FilterRegistration::FilterRegistration(REFGUID category, REFCLSID clsid, const std::wstring& friendlyName, DWORD merit,
                                       std::vector<platform::RegisteredPin> pins, platform::ClassFactory factory)
    : category_(category) {
  platform::FilterData data;
  data.merit = merit;
  data.pins = std::move(pins);
  platform::CategoryEntry entry = platform::makeCategoryEntry(category, clsid, friendlyName, data);
  entry.factory = std::move(factory);
  // Has to be saved before the entry is moved into the registry below.
  displayName_ = entry.displayName;
  if (FAILED(platform::registerCategoryEntry(category, std::move(entry)))) {
    throw std::runtime_error("category registration failed");
  }
}

FilterRegistration::~FilterRegistration() { platform::unregisterCategoryEntry(category_, displayName_); }

platform::RegisteredPin registeredVideoPin(bool output, REFGUID subtype) {
  platform::RegisteredPin pin;
  pin.output = output;
  pin.mediaTypes = {{MEDIATYPE_Video, subtype}};
  return pin;
}

std::unique_ptr<FilterRegistration> registerConverter(const std::wstring& name, DWORD merit, GUID from, GUID to) {
  // A new class id on each call lets several converters with the same subtypes be registered side
  // by side.
  const CLSID clsid = uniqueGuid();
  return std::make_unique<FilterRegistration>(
      CLSID_LegacyAmFilterCategory, clsid, name, merit,
      std::vector{registeredVideoPin(false, from), registeredVideoPin(true, to)},
      factoryOf<SubtypeConverter>(from, to, clsid));
}

}  // namespace orvex_test
