// SPDX-License-Identifier: LGPL-2.1-or-later
// The table of creatable classes behind CoCreateInstance: CLSID -> registered name and factory.
#pragma once

#include <platform/registry.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace platform::detail {

class ClassRegistry {
 public:
  // The process-wide table, without the built-in classes (Registry.cpp adds those first).
  static ClassRegistry& instance();

  // S_OK for a new class, S_FALSE when it replaced one, E_INVALIDARG for an empty factory.
  HRESULT add(REFCLSID clsid, const std::wstring& name, ClassFactory factory);
  // S_OK when the class was there, S_FALSE when not.
  HRESULT remove(REFCLSID clsid);
  bool name(REFCLSID clsid, std::wstring& name) const;
  // A copy, so that the caller runs it without the lock.
  ClassFactory factory(REFCLSID clsid) const;

 private:
  struct Registration {
    std::wstring name;
    ClassFactory factory;
  };

  mutable std::mutex mutex_;
  std::unordered_map<CLSID, Registration> classes_;
};

}  // namespace platform::detail
