// SPDX-License-Identifier: LGPL-2.1-or-later
// The running object table of this process and the item monikers its entries are named by.
//
// References: an entry registered with ROTFLAGS_REGISTRATIONKEEPSALIVE holds the object
// until it is revoked. Any other entry does not keep the object alive; the filter graph
// manager revokes its own such entries when it is destroyed, any other object must be revoked
// before it goes, and GetObject must not race with that object's last Release.
#pragma once

#include <platform/comobject.h>
#include <platform/graph.h>

#include <mutex>
#include <string>
#include <vector>

namespace platform::detail {

ORVEX_DEFINE_GUID(CLSID_ItemMoniker, 0x00000304, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

class ItemMoniker final : public ComObject<IMoniker> {
 public:
  explicit ItemMoniker(std::wstring displayName) : displayName_(std::move(displayName)) {}

  HRESULT GetClassID(CLSID* clsid) override;
  // The object registered in the running object table under this name; MK_E_NOOBJECT when
  // there is none.
  HRESULT BindToObject(IBindCtx* bindCtx, IMoniker* left, REFIID riid, void** ppv) override;
  HRESULT BindToStorage(IBindCtx* bindCtx, IMoniker* left, REFIID riid, void** ppv) override;
  // S_OK when `other` has the same display name.
  HRESULT IsEqual(IMoniker* other) override;
  HRESULT Hash(DWORD* hash) override;
  HRESULT GetDisplayName(IBindCtx* bindCtx, IMoniker* left, LPOLESTR* displayName) override;

 private:
  const std::wstring displayName_;
};

class RunningObjectTable final : public ComObject<IRunningObjectTable> {
 public:
  // The one table of the process; it lives until the process ends.
  static RunningObjectTable& instance();

  // E_INVALIDARG for a null object or name, E_POINTER for a null cookie. The same name may
  // be registered more than once; each registration has its own cookie (never 0).
  HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override;
  // E_INVALIDARG for a cookie that is not registered (any more).
  HRESULT Revoke(DWORD cookie) override;
  // S_OK when an entry has a name equal to `name` (by display name), S_FALSE otherwise.
  HRESULT IsRunning(IMoniker* name) override;
  // The object of the first entry with that name; MK_E_UNAVAILABLE when there is none.
  HRESULT GetObject(IMoniker* name, IUnknown** object) override;
  // The names of the entries now, in registration order.
  HRESULT EnumRunning(IEnumMoniker** monikers) override;

  // Drops the entries that do not keep `identity` alive: it is being destroyed.
  void revokeObject(IUnknown* identity);
  std::vector<std::wstring> names();

 private:
  struct Entry {
    DWORD cookie;
    std::wstring name;
    ComPtr<IMoniker> moniker;
    IUnknown* object;         // borrowed, unless `strong` holds it
    ComPtr<IUnknown> strong;  // ROTFLAGS_REGISTRATIONKEEPSALIVE
    IUnknown* identity;
  };

  std::mutex mutex_;
  std::vector<Entry> entries_;
  DWORD nextCookie_ = 1;
};

// The display name of any moniker; empty when it has none.
std::wstring displayNameOf(IMoniker* moniker);

}  // namespace platform::detail
