// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system/ModuleTable.h"

#include "system/Utf8.h"

#include <platform/diagnostics.h>
#include <platform/system.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

thread_local DWORD lastError = 0;

struct ModuleEntry {
  void* base = nullptr;
  std::string name;  // as the dynamic linker holds it; empty for the main program
  bool mainProgram = false;
};

// The start of the module's first mapping, which is what dladdr reports as dli_fbase.
void* entryBase(const dl_phdr_info* info) {
  const auto pageSize = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  bool found = false;
  ElfW(Addr) lowest = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (!found || ph.p_vaddr < lowest) lowest = ph.p_vaddr;
    found = true;
  }
  if (!found) return nullptr;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the loader reports addresses as integers
  return reinterpret_cast<void*>(info->dlpi_addr + (lowest & ~(pageSize - 1)));
}

std::vector<ModuleEntry> loadedModules() {
  std::vector<ModuleEntry> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* list = static_cast<std::vector<ModuleEntry>*>(data);
        ModuleEntry entry;
        entry.base = entryBase(info);
        entry.name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        // The main program is the object whose program headers the kernel handed over.
        entry.mainProgram = reinterpret_cast<unsigned long>(info->dlpi_phdr) == getauxval(AT_PHDR);
        if (entry.base != nullptr) list->push_back(std::move(entry));
        return 0;
      },
      &modules);
  return modules;
}

std::string programPath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// The file mapped at `base`, as the kernel names it: always absolute.
std::string mappedFile(void* base) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return std::string();
  std::string result;
  char line[PATH_MAX + 128];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    // "start-end perms offset dev inode path": only the path holds a '/'.
    char* end = nullptr;
    const unsigned long start = std::strtoul(line, &end, 16);
    const char* path = std::strchr(line, '/');
    if (end == line || *end != '-' || start != reinterpret_cast<std::uintptr_t>(base) || path == nullptr) continue;
    result = path;
    if (!result.empty() && result.back() == '\n') result.pop_back();
    break;
  }
  std::fclose(maps);
  return result;
}

std::string absolutePath(const std::string& name, void* base) {
  if (!name.empty() && name.front() == '/') return name;
  // The linker keeps a relative name as dlopen got it, and the current directory may have
  // changed since; the kernel knows which file it mapped.
  std::string path = mappedFile(base);
  if (!path.empty()) return path;
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  path = resolved;
  std::free(resolved);
  return path;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void* baseOfHandle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  // The dynamic section lies inside the module; the main program's may be absent.
  if (map->l_ld == nullptr) return nullptr;
  return ModuleTable::baseFromAddress(map->l_ld);
}

std::string dlErrorText() {
  const char* text = dlerror();  // NOLINT(concurrency-mt-unsafe): per thread in glibc
  return text != nullptr ? text : "unknown dynamic linker error";
}

// Takes the text or a function that builds it (called only when the warning is wanted).
template <class Text>
void warn(Text&& text) {
  diag::write(diag::Level::Warning, "system", std::forward<Text>(text));
}

}  // namespace

ModuleTable& ModuleTable::instance() {
  // Never destroyed: libraries may free modules from their own static destructors.
  static ModuleTable* table = new ModuleTable;
  return *table;
}

void* ModuleTable::baseFromAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

void* ModuleTable::mainProgramBase() {
  for (const ModuleEntry& m : loadedModules()) {
    if (m.mainProgram) return m.base;
  }
  return nullptr;
}

void* ModuleTable::baseFromName(const std::string& name) {
  if (name.empty()) return nullptr;
  // The dynamic linker knows paths and sonames; RTLD_NOLOAD takes no new reference to keep.
  if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    void* base = baseOfHandle(handle);
    dlclose(handle);
    if (base != nullptr) return base;
  }
  dlerror();  // NOLINT(concurrency-mt-unsafe): clears a failed probe's text, per thread
  const bool bareName = name.find('/') == std::string::npos;
  for (const ModuleEntry& m : loadedModules()) {
    if (m.mainProgram || m.name.empty()) continue;
    if (m.name == name || (bareName && baseName(m.name) == name)) return m.base;
  }
  return nullptr;
}

std::optional<std::string> ModuleTable::pathOf(void* base) {
  if (base == nullptr) return std::nullopt;
  for (const ModuleEntry& m : loadedModules()) {
    if (m.base != base) continue;
    std::string path = m.mainProgram ? programPath() : absolutePath(m.name, m.base);
    if (path.empty()) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

HMODULE ModuleTable::load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    warn([&] { return "cannot load library \"" + path + "\": " + dlErrorText(); });
    lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  void* base = baseOfHandle(handle);
  if (base == nullptr) {
    dlclose(handle);
    warn([&] { return "cannot find where library \"" + path + "\" was loaded"; });
    lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  bool extra = false;
  {
    std::lock_guard lock(mutex_);
    Loaded& entry = loaded_[base];
    // dlopen hands out one handle per library and counts the calls itself; keep one handle
    // and drop the extra reference so that each FreeLibrary maps to one dlclose.
    extra = entry.handle != nullptr;
    if (!extra) entry.handle = handle;
    ++entry.references;
  }
  if (extra) dlclose(handle);
  return base;
}

void* ModuleTable::symbol(HMODULE module, const char* name) {
  void* handle = nullptr;
  bool borrowed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = loaded_.find(module);
    if (it != loaded_.end()) handle = it->second.handle;
  }
  // dl* calls stay outside the lock: a library constructor running under the dynamic
  // linker's lock may call in here.
  if (handle == nullptr) {
    std::optional<std::string> path = pathOf(module);
    if (!path) {
      lastError = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    handle = module == mainProgramBase() ? dlopen(nullptr, RTLD_NOW) : dlopen(path->c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
      warn([&] { return "cannot look up \"" + std::string(name) + "\" in " + *path + ": " + dlErrorText(); });
      lastError = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    borrowed = true;
  }
  dlerror();  // NOLINT(concurrency-mt-unsafe): per thread in glibc
  void* address = dlsym(handle, name);
  std::string failure;
  if (address == nullptr) {
    failure = dlErrorText();
  } else if (baseFromAddress(address) != module) {
    // dlsym also searches the module's dependencies; Windows gives only the module's own.
    failure = "defined by another module";
    address = nullptr;
  }
  if (borrowed) dlclose(handle);
  if (address == nullptr) {
    warn([&] { return "symbol \"" + std::string(name) + "\" not found: " + failure; });
    lastError = ERROR_PROC_NOT_FOUND;
  }
  return address;
}

bool ModuleTable::release(HMODULE module) {
  bool known = false;
  void* lastHandle = nullptr;  // set when this call drops the last reference
  {
    std::lock_guard lock(mutex_);
    auto it = loaded_.find(module);
    if (it != loaded_.end()) {
      known = true;
      if (--it->second.references == 0) {
        lastHandle = it->second.handle;
        loaded_.erase(it);
      }
    }
  }
  if (lastHandle != nullptr && dlclose(lastHandle) != 0)
    warn([] { return "cannot unload a library: " + dlErrorText(); });
  if (known) return true;
  // A handle from GetModuleHandleExW holds no reference, so freeing it has nothing to do.
  if (pathOf(module)) return true;
  lastError = ERROR_INVALID_HANDLE;
  return false;
}

}  // namespace platform

using platform::ModuleTable;

DWORD GetLastError() { return platform::lastError; }
void SetLastError(DWORD error) { platform::lastError = error; }

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // PIN and UNCHANGED_REFCOUNT need nothing: these handles never hold a reference.
  void* base = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
    base = ModuleTable::baseFromAddress(name);
  } else if (name == nullptr) {
    base = ModuleTable::mainProgramBase();
  } else {
    base = ModuleTable::baseFromName(platform::text::toUtf8(name));
  }
  *module = base;
  if (base == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  if (size == 0) return 0;
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::string> path = ModuleTable::pathOf(module != nullptr ? module : ModuleTable::mainProgramBase());
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    buffer[0] = L'\0';
    return 0;
  }
  const std::wstring wide = platform::text::fromUtf8(*path);
  if (wide.size() < size) {
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = L'\0';
    return static_cast<DWORD>(wide.size());
  }
  wide.copy(buffer, size - 1);
  buffer[size - 1] = L'\0';
  return size;
}

HMODULE LoadLibraryW(LPCWSTR path) {
  if (path == nullptr || *path == L'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ModuleTable::instance().load(platform::text::toUtf8(path));
}

void* GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Values below 64 Ki are ordinals on Windows; modules here export names only.
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return ModuleTable::instance().symbol(module, name);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ModuleTable::instance().release(module) ? TRUE : FALSE;
}
