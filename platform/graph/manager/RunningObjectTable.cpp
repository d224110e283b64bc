// SPDX-License-Identifier: LGPL-2.1-or-later
#include "graph/manager/RunningObjectTable.h"

#include "com/MonikerEnumerator.h"
#include "graph/manager/PinUtils.h"

#include <platform/boundary.h>
#include <platform/com.h>
#include <platform/rot.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace platform::detail {

// Keeps a process-wide list of running objects and finds them by the display text of a moniker,
// not by the moniker's address. Register stores an entry and hands out a cookie for Revoke;
// GetObject, IsRunning and ItemMoniker::BindToObject look entries up by name. One non-recursive
// mutex guards the list and the cookie counter, so names are read from monikers before locking and
// removed entries are released after unlocking.
std::wstring displayNameOf(IMoniker* moniker) {
  LPOLESTR text = nullptr;
  if (moniker == nullptr || FAILED(moniker->GetDisplayName(nullptr, nullptr, &text)) || text == nullptr) return {};
  const std::unique_ptr<OLECHAR, void (*)(void*)> held(text, CoTaskMemFree);  // freed also when the copy throws
  return std::wstring(text);
}

// ---- ItemMoniker ------------------------------------------------------------------------

HRESULT ItemMoniker::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_ItemMoniker;
  return S_OK;
}

HRESULT ItemMoniker::BindToObject(IBindCtx* /*bindCtx*/, IMoniker* /*left*/, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IUnknown> object;
  // Passing this works because the table compares display names, so a different moniker with the
  // same text finds the same entry. Any lookup failure is reported as MK_E_NOOBJECT.
  if (FAILED(RunningObjectTable::instance().GetObject(this, object.put()))) return MK_E_NOOBJECT;
  // The caller's reference comes from QueryInterface; the one GetObject gave is dropped on return.
  return object->QueryInterface(riid, ppv);
}

HRESULT ItemMoniker::BindToStorage(IBindCtx* /*bindCtx*/, IMoniker* /*left*/, REFIID /*riid*/, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return E_NOTIMPL;  // an item names a running object, which has no storage of its own
}

HRESULT ItemMoniker::IsEqual(IMoniker* other) {
  if (other == nullptr) return E_INVALIDARG;
  return displayNameOf(other) == displayName_ ? S_OK : S_FALSE;
}

HRESULT ItemMoniker::Hash(DWORD* hash) {
  if (hash == nullptr) return E_POINTER;
  std::uint32_t h = 2166136261u;  // FNV-1a: stable across runs
  for (wchar_t c : displayName_) {
    // Each character is fed in as four bytes, lowest first, whatever the width of wchar_t: 'A'
    // gives 0x41, 0, 0, 0. Names that IsEqual treats as equal therefore hash alike.
    for (int i = 0; i < 4; ++i) {
      h ^= (static_cast<std::uint32_t>(c) >> (8 * i)) & 0xFF;
      h *= 16777619u;
    }
  }
  *hash = h;
  return S_OK;
}

HRESULT ItemMoniker::GetDisplayName(IBindCtx* /*bindCtx*/, IMoniker* /*left*/, LPOLESTR* displayName) {
  if (displayName == nullptr) return E_POINTER;
  // Counts the terminator, which c_str supplies to the copy: "ab" takes three OLECHARs. The caller
  // frees the block with CoTaskMemFree.
  const std::size_t bytes = (displayName_.size() + 1) * sizeof(OLECHAR);
  *displayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (*displayName == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*displayName, displayName_.c_str(), bytes);
  return S_OK;
}

// ---- RunningObjectTable -------------------------------------------------------------------

RunningObjectTable& RunningObjectTable::instance() {
  // Never destroyed: entries may be revoked by objects that die during process exit.
  static RunningObjectTable* const table = new RunningObjectTable();
  return *table;
}

HRESULT RunningObjectTable::Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) try {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (object == nullptr || name == nullptr) return E_INVALIDARG;
  std::wstring text = displayNameOf(name);
  if (text.empty()) return E_INVALIDARG;
  // The cookie stays 0 until the lock is held. The identity is asked for here because
  // QueryInterface runs the object's own code, which must not be entered under the mutex.
  Entry entry{0, std::move(text), ComPtr<IMoniker>(name), object, nullptr, identityOf(object)};
  if (flags & ROTFLAGS_REGISTRATIONKEEPSALIVE) entry.strong = ComPtr<IUnknown>(object);
  std::lock_guard lock(mutex_);
  entry.cookie = nextCookie_++;
  // When the counter wraps past the largest DWORD it continues at 1, so 0 is never handed out.
  if (nextCookie_ == 0) nextCookie_ = 1;
  *cookie = entry.cookie;
  entries_.push_back(std::move(entry));
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT RunningObjectTable::Revoke(DWORD cookie) {
  Entry gone{};
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.cookie == cookie; });
    if (it == entries_.end()) return E_INVALIDARG;
    // Moving the entry out first leaves erase nothing to release under the lock. A last Release
    // there could run a destructor that calls back into the table and deadlocks.
    gone = std::move(*it);
    entries_.erase(it);
  }
  return S_OK;  // `gone` releases its references here, outside the lock
}

HRESULT RunningObjectTable::IsRunning(IMoniker* name) try {
  if (name == nullptr) return E_INVALIDARG;
  const std::wstring text = displayNameOf(name);
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == text; }) ? S_OK : S_FALSE;
}
ORVEX_CATCH_HRESULT

HRESULT RunningObjectTable::GetObject(IMoniker* name, IUnknown** object) try {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (name == nullptr) return E_INVALIDARG;
  const std::wstring text = displayNameOf(name);
  std::lock_guard lock(mutex_);
  // With duplicate names the oldest registration wins; once it is revoked, the next one is found.
  for (const Entry& e : entries_) {
    if (e.name == text) {
      // The reference is taken while the lock is held, so a concurrent Revoke cannot drop the
      // table's strong reference before the caller has its own.
      e.object->AddRef();
      *object = e.object;
      return S_OK;
    }
  }
  return MK_E_UNAVAILABLE;
}
ORVEX_CATCH_HRESULT

HRESULT RunningObjectTable::EnumRunning(IEnumMoniker** monikers) try {
  if (monikers == nullptr) return E_POINTER;
  *monikers = nullptr;
  MonikerEnumerator::Monikers list;
  {
    std::lock_guard lock(mutex_);
    // The list holds its own moniker references, so later registrations and revocations do not
    // change an enumerator already handed out.
    for (const Entry& e : entries_) list.push_back(e.moniker);
  }
  *monikers = makeComObject<MonikerEnumerator>(std::move(list)).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

void RunningObjectTable::revokeObject(IUnknown* identity) {
  // Declared outside the locked block so that the monikers collected here are released after the
  // mutex is free.
  std::vector<Entry> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Compares identities because the object may have been registered through another of its
      // interfaces. Entries with a strong reference stay until Revoke.
      if (it->identity == identity && !it->strong) {
        gone.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Returns copies, so the result stays valid after the lock is gone; a name registered twice
// appears twice.
std::vector<std::wstring> RunningObjectTable::names() {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> result;
  for (const Entry& e : entries_) result.push_back(e.name);
  return result;
}

}  // namespace platform::detail

// ---- The public entry points --------------------------------------------------------------

HRESULT GetRunningObjectTable(DWORD /*reserved*/, IRunningObjectTable** table) {
  if (table == nullptr) return E_POINTER;
  auto& rot = platform::detail::RunningObjectTable::instance();
  // The caller gets a reference of its own and releases it as with any COM pointer.
  rot.AddRef();
  *table = &rot;
  return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) try {
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  if (item == nullptr) return E_INVALIDARG;
  // The delimiter becomes part of the name: "!" and "clock" give "!clock", which does not match an
  // item made as "clock" with a null delimiter.
  std::wstring name = delimiter != nullptr ? delimiter : L"";
  name += item;
  *moniker = platform::makeComObject<platform::detail::ItemMoniker>(std::move(name)).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

std::vector<std::wstring> platform::runningObjectNames() { return detail::RunningObjectTable::instance().names(); }
