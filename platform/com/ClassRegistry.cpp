// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com/ClassRegistry.h"

#include <platform/boundary.h>

#include <utility>

namespace platform::detail {

ClassRegistry& ClassRegistry::instance() {
  // Never destroyed: objects released during exit may still look classes up.
  static auto* registry = new ClassRegistry;
  return *registry;
}

HRESULT ClassRegistry::add(REFCLSID clsid, const std::wstring& name, ClassFactory factory) try {
  if (!factory) return E_INVALIDARG;
  Registration registration{name, std::move(factory)};
  Registration replaced;  // destroyed after the lock: its captures may release objects
  std::lock_guard lock(mutex_);
  auto it = classes_.find(clsid);
  if (it == classes_.end()) {
    classes_.emplace(clsid, std::move(registration));
    return S_OK;
  }
  replaced = std::exchange(it->second, std::move(registration));
  return S_FALSE;
}
ORVEX_CATCH_HRESULT

HRESULT ClassRegistry::remove(REFCLSID clsid) try {
  ClassFactory dropped;  // destroyed after the lock: its captures may release objects
  std::lock_guard lock(mutex_);
  auto it = classes_.find(clsid);
  if (it == classes_.end()) return S_FALSE;
  dropped = std::move(it->second.factory);
  classes_.erase(it);
  return S_OK;
}
ORVEX_CATCH_HRESULT

bool ClassRegistry::name(REFCLSID clsid, std::wstring& name) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(clsid);
  if (it == classes_.end()) return false;
  name = it->second.name;
  return true;
}

ClassFactory ClassRegistry::factory(REFCLSID clsid) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(clsid);
  return it == classes_.end() ? ClassFactory{} : it->second.factory;
}

}  // namespace platform::detail
