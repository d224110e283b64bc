// SPDX-License-Identifier: LGPL-2.1-or-later
// The loaded modules of the process, for the module-handle and library calls of
// platform/system.h. A module handle (HMODULE) is the module's load base, as dladdr reports
// it (dli_fbase), whichever call produced it; the dlopen handles behind LoadLibraryW are kept
// here so that FreeLibrary can release them.
#pragma once

#include <platform/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class ModuleTable {
 public:
  static ModuleTable& instance();

  // The base of the module that holds `address`; null when no module does.
  static void* baseFromAddress(const void* address);
  // The base of a loaded module named by its path, its file name or its soname.
  static void* baseFromName(const std::string& name);
  static void* mainProgramBase();
  // The absolute path of the module at `base`; nothing when no module starts there.
  static std::optional<std::string> pathOf(void* base);

  // dlopen; null on failure (last error and diagnostic channel set).
  HMODULE load(const std::string& path);
  // A symbol defined by the module itself (not by its dependencies, as on Windows).
  void* symbol(HMODULE module, const char* name);
  bool release(HMODULE module);

  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;

 private:
  ModuleTable() = default;

  struct Loaded {
    void* handle = nullptr;  // from dlopen
    int references = 0;      // LoadLibraryW calls not yet freed
  };
  std::mutex mutex_;
  std::map<void*, Loaded> loaded_;
};

}  // namespace platform
