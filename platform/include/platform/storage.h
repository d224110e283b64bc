// SPDX-License-Identifier: LGPL-2.1-or-later
// Monikers, property bags and the interfaces around them.
#pragma once

#include <platform/com.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORVEX_DEFINE_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORVEX_DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORVEX_DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORVEX_DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
ORVEX_DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

// An object that can name its class.
struct IPersist : IUnknown {
  ORVEX_INTERFACE(IPersist, IUnknown)
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

// Bind context. The platform's monikers take none (null is always accepted).
struct IBindCtx : IUnknown {
  ORVEX_INTERFACE(IBindCtx, IUnknown)
};

// Receives property-bag read errors. The platform's bags never call it.
struct IErrorLog : IUnknown {
  ORVEX_INTERFACE(IErrorLog, IUnknown)
};

// Named properties of a registry entry ("FriendlyName", "CLSID", ...).
struct IPropertyBag : IUnknown {
  ORVEX_INTERFACE(IPropertyBag, IUnknown)
  // Reads `name` into `var`. When var->vt is VT_EMPTY the stored type is returned; otherwise
  // the value is converted to var->vt (DISP_E_TYPEMISMATCH when it cannot be). E_INVALIDARG
  // for a property that does not exist, E_POINTER for null arguments.
  virtual HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog* errorLog) = 0;
  // Stores a copy of `var` under `name`. E_ACCESSDENIED on read-only bags.
  virtual HRESULT Write(LPCOLESTR name, VARIANT* var) = 0;
};

// A name object that binds to what it names.
struct IMoniker : IPersist {
  ORVEX_INTERFACE(IMoniker, IPersist)
  // Makes (or finds) the named object and asks it for `riid`. `bindCtx` and `left` may be null.
  virtual HRESULT BindToObject(IBindCtx* bindCtx, IMoniker* left, REFIID riid, void** ppv) = 0;
  // Binds to the object's storage; the device monikers offer IPropertyBag.
  virtual HRESULT BindToStorage(IBindCtx* bindCtx, IMoniker* left, REFIID riid, void** ppv) = 0;
  // S_OK when `other` names the same thing, S_FALSE otherwise.
  virtual HRESULT IsEqual(IMoniker* other) = 0;
  virtual HRESULT Hash(DWORD* hash) = 0;
  // The unique display name, allocated with CoTaskMemAlloc.
  virtual HRESULT GetDisplayName(IBindCtx* bindCtx, IMoniker* left, LPOLESTR* displayName) = 0;
};

// A sequence of monikers.
struct IEnumMoniker : IUnknown {
  ORVEX_INTERFACE(IEnumMoniker, IUnknown)
  // Hands out up to `count` monikers, each with a reference. S_OK when all were given,
  // S_FALSE when the sequence ended first. `fetched` may be null only when count is 1.
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** clone) = 0;
};

ORVEX_PUBLIC_END
