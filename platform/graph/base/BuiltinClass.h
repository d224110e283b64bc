// How the engine's classes describe themselves to the class registry: each class's own file
// defines its one entry; registerEngineClasses (filters/StockClasses.h) adds them all.
#pragma once

#include <platform/comobject.h>
#include <platform/registry.h>

namespace platform::detail {

struct BuiltinClass {
  CLSID clsid;
  const wchar_t* name;
  ClassFactory factory;
  const GUID* category;  // the filter category it is listed in, or null
  FilterData filterData;
};

// Makes objects of T (a ComObject) for CoCreateInstance.
template <class T>
ClassFactory engineFactory() {
  return [](REFIID riid, void** ppv) { return makeComObject<T>()->QueryInterface(riid, ppv); };
}

BuiltinClass memoryAllocatorClass();
BuiltinClass systemClockClass();
BuiltinClass nullRendererClass();
BuiltinClass sampleGrabberClass();

}  // namespace platform::detail
