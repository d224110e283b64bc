// SPDX-License-Identifier: LGPL-2.1-or-later
// Category -> entries: the static entries registered by applications and the built-ins, and
// the providers whose entries are asked for on every enumeration.
#pragma once

#include <platform/registry.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::detail {

class CategoryRegistry {
 public:
  // The process-wide registry, without the built-in entries (Registry.cpp adds those first).
  static CategoryRegistry& instance();

  // Replaces an entry of the same display name in place (S_FALSE); E_INVALIDARG for an
  // empty display name.
  HRESULT addEntry(REFGUID category, CategoryEntry entry);
  // S_OK when the entry was there, S_FALSE when not.
  HRESULT removeEntry(REFGUID category, const std::wstring& displayName);

  // Ids start at 1; 0 is never handed out. An empty provider gets 0 and is not kept.
  ProviderId addProvider(REFGUID category, CategoryProvider provider);
  // Unknown ids are ignored. An enumeration already running may still call the provider.
  void removeProvider(ProviderId id);

  // Static entries in registration order, then each provider's entries in the order the
  // providers were added. Providers run on the calling thread without the lock.
  std::vector<CategoryEntry> entries(REFGUID category) const;

 private:
  struct Provider {
    ProviderId id;
    GUID category;
    std::shared_ptr<const CategoryProvider> supply;  // shared so that it outlives a removal mid-call
  };

  mutable std::mutex mutex_;
  std::unordered_map<GUID, std::vector<CategoryEntry>> entries_;
  std::vector<Provider> providers_;  // in the order they were added
  ProviderId nextId_ = 1;
};

}  // namespace platform::detail
