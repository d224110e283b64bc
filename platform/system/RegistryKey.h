// SPDX-License-Identifier: LGPL-2.1-or-later
// An open registry key: what an HKEY handle from RegOpenKeyExW or RegCreateKeyExW stands for.
#pragma once

#include <platform/system.h>

#include <optional>
#include <string>

namespace platform {

class RegistryKey {
 public:
  enum class Root { CurrentUser, ClassesRoot };

  Root root = Root::CurrentUser;
  std::wstring path;  // normalised, relative to the root; empty for the root itself
  REGSAM access = KEY_ALL_ACCESS;

  // A new handle for this key, valid until close().
  HKEY open() const;
  // A copy of what a handle stands for (a predefined root or an open key), so that a
  // concurrent RegCloseKey cannot pull it away; nothing for an unknown handle.
  static std::optional<RegistryKey> resolve(HKEY handle);
  // False for an unknown handle; closing a predefined root does nothing.
  static bool close(HKEY handle);

  // The path of `subKey` below this key.
  std::wstring childPath(LPCWSTR subKey) const;
};

}  // namespace platform
