// SPDX-License-Identifier: LGPL-2.1-or-later
// The one form of a built-in class: each class's own .cpp defines a function returning its
// entry, and the composition root (platform/Builtins.cpp) lists them all, with the device
// providers. This level only knows the form; it includes nothing of the levels above.
#pragma once

#include <platform/comobject.h>
#include <platform/registry.h>

#include <vector>

namespace platform::detail {

// A class the platform provides: CoCreateInstance(clsid) calls `factory`; with a category,
// the class is also listed there as a software filter with `filterData` (merit and pins).
struct BuiltinClass {
  CLSID clsid;
  const wchar_t* name;
  ClassFactory factory;
  const GUID* category;  // the category it is listed in, or null
  FilterData filterData;
};

// A function asked on every enumeration of `category` for the devices present now.
struct BuiltinProvider {
  const GUID* category;
  CategoryProvider provider;
};

// A category listed under CLSID_ActiveMovieCategories.
struct BuiltinCategory {
  const GUID* category;
  const wchar_t* friendlyName;
};

struct BuiltinList {
  std::vector<BuiltinClass> classes;
  std::vector<BuiltinProvider> providers;
  std::vector<BuiltinCategory> categories;
};

// Everything built in. Defined by the composition root, platform/Builtins.cpp.
BuiltinList builtinList();

// Registers builtinList() once per process; later calls return at once. Every way into the
// class or category registry calls this first, so nothing depends on static initialisers.
void registerBuiltinClasses();

// Makes objects of T (a ComObject) for CoCreateInstance.
template <class T>
ClassFactory engineFactory() {
  return [](REFIID riid, void** ppv) { return makeComObject<T>()->QueryInterface(riid, ppv); };
}

// The object model's own class: the system device enumerator.
BuiltinClass deviceEnumeratorClass();

}  // namespace platform::detail
