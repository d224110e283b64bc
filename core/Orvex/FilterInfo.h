// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilterInfo: the descriptor of one registered filter (an entry of a filter category).
#pragma once

#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/storage.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// A thin holder of the platform moniker that names a registry entry. Every name and the class
// identifier are read from the platform anew on each call; nothing is cached. Copies share
// the moniker. Usable on any thread.
class CFilterInfo {
 public:
  // An empty descriptor (null moniker).
  CFilterInfo();
  // Takes a reference to `moniker`.
  CFilterInfo(const smart_com<IMoniker>& moniker);  // NOLINT(google-explicit-constructor)
  CFilterInfo(const CFilterInfo& other);
  CFilterInfo& operator=(const CFilterInfo& other);
  ~CFilterInfo();

  // The moniker's display name (unique, path-like). Throws COrvexException error 0 when the
  // platform cannot give it (or the descriptor is empty: E_POINTER).
  std::wstring getDisplayName() const;
  // The entry's "FriendlyName" property. Throws error 0 when the entry has none.
  std::wstring getFriendlyName() const;
  // The entry's "CLSID" property, parsed. Throws error 0 when it is missing or not a GUID.
  GUID getCLSID() const;
  // The moniker (a new reference; null for an empty descriptor).
  smart_com<IMoniker> get() const;

  // True when the display names are equal (the other's is read first). May throw error 0.
  bool operator==(const CFilterInfo& other) const;
  // Orders by display name, code unit by code unit (the other's is read first). May throw.
  bool operator<(const CFilterInfo& other) const;
  // True when the friendly name equals `name` converted with strStringToWChar. May throw.
  bool operator==(const std::string& name) const;

 private:
  smart_com<IMoniker> moniker_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
