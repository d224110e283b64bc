// SPDX-License-Identifier: LGPL-2.1-or-later
// Registrations that last as long as their object: a class in the class registry (what
// CoCreateInstance and the registered-name lookup see) and an entry in a filter category
// (what the device enumerator and the filter mapper see). Each unregisters on destruction.
#pragma once

#include "TestFilters.h"

#include <platform/registry.h>

#include <memory>
#include <string>
#include <vector>

namespace orvex_test {

class ClassRegistration {
 public:
  ClassRegistration(REFCLSID clsid, std::wstring name, platform::ClassFactory factory);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;
  const CLSID& clsid() const { return clsid_; }

 private:
  CLSID clsid_;
};

class FilterRegistration {
 public:
  // An entry "@device:sw:{category}\{clsid}" with the friendly name, merit and mapper pins;
  // BindToObject uses `factory`.
  FilterRegistration(REFGUID category, REFCLSID clsid, const std::wstring& friendlyName, DWORD merit,
                     std::vector<platform::RegisteredPin> pins, platform::ClassFactory factory);
  ~FilterRegistration();
  FilterRegistration(const FilterRegistration&) = delete;
  FilterRegistration& operator=(const FilterRegistration&) = delete;
  const std::wstring& displayName() const { return displayName_; }

 private:
  GUID category_;
  std::wstring displayName_;
};

// A factory that makes a new object of T from the arguments on every call.
template <class T, class... Args>
platform::ClassFactory factoryOf(Args... args) {
  return [=](REFIID riid, void** ppv) { return platform::makeComObject<T>(args...)->QueryInterface(riid, ppv); };
}

// A mapper pin taking or giving video of `subtype`.
platform::RegisteredPin registeredVideoPin(bool output, REFGUID subtype);

// A SubtypeConverter from → to in the legacy filter category with `merit`, so that the
// intelligent connect and the intervening-filter search can find it.
std::unique_ptr<FilterRegistration> registerConverter(const std::wstring& name, DWORD merit, GUID from, GUID to);

}  // namespace orvex_test
