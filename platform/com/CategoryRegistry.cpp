// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com/CategoryRegistry.h"

#include <platform/boundary.h>

#include <algorithm>
#include <utility>

namespace platform::detail {

// Keeps, for each category, a list of fixed entries and a set of provider functions, and joins
// both into one list when asked. One mutex guards all the tables, but code supplied from outside
// is kept from running under it: providers are called after it is released, and replaced or
// removed items are destroyed after it too. Callers get copies, so later changes do not reach a
// list already returned.
CategoryRegistry& CategoryRegistry::instance() {
  // Never destroyed: objects released during exit may still enumerate.
  static auto* registry = new CategoryRegistry;
  return *registry;
}

HRESULT CategoryRegistry::addEntry(REFGUID category, CategoryEntry entry) try {
  if (entry.displayName.empty()) return E_INVALIDARG;
  // Locals are destroyed in reverse order, so this must stay declared above the lock guard.
  CategoryEntry replaced;  // destroyed after the lock: its factory may release objects
  std::lock_guard lock(mutex_);
  auto& list = entries_[category];
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const CategoryEntry& e) { return e.displayName == entry.displayName; });
  if (it == list.end()) {
    list.push_back(std::move(entry));
    return S_OK;
  }
  // Assigning into the found slot keeps the entry's place in the enumeration order.
  replaced = std::exchange(*it, std::move(entry));
  return S_FALSE;
}
ORVEX_CATCH_HRESULT

HRESULT CategoryRegistry::removeEntry(REFGUID category, const std::wstring& displayName) try {
  CategoryEntry removed;  // destroyed after the lock
  std::lock_guard lock(mutex_);
  auto found = entries_.find(category);
  if (found == entries_.end()) return S_FALSE;
  auto& list = found->second;
  auto it =
      std::find_if(list.begin(), list.end(), [&](const CategoryEntry& e) { return e.displayName == displayName; });
  if (it == list.end()) return S_FALSE;
  removed = std::move(*it);
  list.erase(it);
  // An emptied category is dropped; `list` refers into the map and is dangling from here on.
  if (list.empty()) entries_.erase(found);
  return S_OK;
}
ORVEX_CATCH_HRESULT

ProviderId CategoryRegistry::addProvider(REFGUID category, CategoryProvider provider) {
  if (!provider) return 0;
  // Allocated before locking, which keeps the critical section short.
  auto supply = std::make_shared<const CategoryProvider>(std::move(provider));
  std::lock_guard lock(mutex_);
  ProviderId id = nextId_++;
  providers_.push_back(Provider{id, category, std::move(supply)});
  return id;
}

void CategoryRegistry::removeProvider(ProviderId id) {
  std::shared_ptr<const CategoryProvider> removed;  // destroyed after the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(providers_.begin(), providers_.end(), [&](const Provider& p) { return p.id == id; });
  if (it == providers_.end()) return;
  removed = std::move(it->supply);
  providers_.erase(it);
}

std::vector<CategoryEntry> CategoryRegistry::entries(REFGUID category) const {
  std::vector<CategoryEntry> result;
  std::vector<std::shared_ptr<const CategoryProvider>> supplies;
  {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(category); found != entries_.end()) result = found->second;
    for (const auto& p : providers_)
      if (p.category == category) supplies.push_back(p.supply);
  }
  // Providers may be slow (device probing) or look at the registry themselves: no lock here.
  for (const auto& supply : supplies) {
    // An exception from one provider leaves this function, and the entries gathered so far are
    // lost with it.
    auto dynamic = (*supply)();
    result.insert(result.end(), std::make_move_iterator(dynamic.begin()), std::make_move_iterator(dynamic.end()));
  }
  return result;
}

}  // namespace platform::detail
