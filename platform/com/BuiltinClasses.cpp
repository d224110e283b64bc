// SPDX-License-Identifier: LGPL-2.1-or-later
// Registers the built-in classes, explicitly and once, on first use of the registry. The
// list itself is the composition root's (platform/Builtins.cpp).
#include "com/BuiltinClasses.h"

#include "com/CategoryRegistry.h"
#include "com/ClassRegistry.h"

#include <platform/devenum.h>

#include <mutex>

namespace platform::detail {

namespace {

void registerAll() {
  // The registries themselves, not the public functions: those would call us again.
  ClassRegistry& classes = ClassRegistry::instance();
  CategoryRegistry& categories = CategoryRegistry::instance();
  const BuiltinList all = builtinList();
  for (const BuiltinClass& c : all.classes) {
    classes.add(c.clsid, c.name, c.factory);
    if (c.category != nullptr) {
      categories.addEntry(*c.category, makeCategoryEntry(*c.category, c.clsid, c.name, c.filterData));
    }
  }
  for (const BuiltinProvider& p : all.providers) categories.addProvider(*p.category, p.provider);
  for (const BuiltinCategory& c : all.categories) {
    categories.addEntry(CLSID_ActiveMovieCategories,
                        makeCategoryEntry(CLSID_ActiveMovieCategories, *c.category, c.friendlyName));
  }
}

}  // namespace

void registerBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, registerAll);
}

}  // namespace platform::detail
