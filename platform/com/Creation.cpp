// SPDX-License-Identifier: LGPL-2.1-or-later
// CoCreateInstance: creation by class identifier through the class registry.
#include "com/Creation.h"

#include "com/BuiltinClasses.h"
#include "com/ClassRegistry.h"

#include <platform/boundary.h>

#include <new>

namespace platform::detail {

HRESULT createFromFactory(const ClassFactory& factory, REFIID riid, void** ppv) {
  *ppv = nullptr;
  HRESULT hr;
  try {
    hr = factory(riid, ppv);
  } catch (...) {
    hr = platform::hresultFromCurrentException();
  }
  if (SUCCEEDED(hr) && *ppv == nullptr) hr = E_UNEXPECTED;
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

}  // namespace platform::detail

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*clsContext*/, REFIID riid, LPVOID* ppv) try {
  using namespace platform::detail;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  registerBuiltinClasses();
  // A copy of the factory, so that it runs without the registry's lock (it may create
  // other classes itself).
  platform::ClassFactory factory = ClassRegistry::instance().factory(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;  // no platform class can be aggregated
  return createFromFactory(factory, riid, ppv);
}
ORVEX_CATCH_HRESULT
