// SPDX-License-Identifier: LGPL-2.1-or-later
// IUnknown and the convention that ties every interface to its IID.
//
// An interface is an abstract struct deriving from its base interface. Inside the struct,
// ORVEX_INTERFACE(Name, Base) names its IID (the constant IID_Name, defined before it) and
// its base, so that QueryInterface is written once, in ComObject (comobject.h).
#pragma once

#include <platform/export.h>
#include <platform/guid.h>
#include <platform/hresult.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#define ORVEX_INTERFACE(Name, Base)             \
 public:                                        \
  using base_interface = Base;                  \
  static constexpr const IID& iid = IID_##Name; \
                                                \
 protected:                                     \
  ~Name() = default;                            \
                                                \
 public:

struct IUnknown {
  ORVEX_INTERFACE(IUnknown, void)
  // Asks for another interface of the same object. On success *ppv holds a new reference;
  // on failure *ppv is null and the result is E_NOINTERFACE (E_POINTER for a null ppv).
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  // Adds a reference; returns the new count (informational only).
  virtual ULONG AddRef() = 0;
  // Drops a reference; the object destroys itself when the count reaches zero.
  virtual ULONG Release() = 0;
};

// The IID of an interface type.
template <class I>
constexpr const IID& uuidof() noexcept {
  return I::iid;
}

// Casts an interface pointer's address for QueryInterface and CoCreateInstance out-parameters.
template <class I>
void** IID_PPV_ARGS_Helper(I** pp) noexcept {
  return reinterpret_cast<void**>(pp);
}

ORVEX_PUBLIC_END
