// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/AdapterLibrary.h>

#include <Orvex/logutil.h>

#include <platform/system.h>

namespace Orvex {

// Ties a loaded library to an object's lifetime: the constructor loads it or throws, so a finished
// object has a module handle for symbol lookups until the destructor releases it.
CAdapterLibrary::CAdapterLibrary(const std::wstring& path) : path_(path) {
  module_ = LoadLibraryW(path_.c_str());
  if (module_ != nullptr) return;
  logutil& log = logutil::getInstance();
  for (std::wostream* s : {log.getFile(), log.getTrace()}) {
    // Either stream may be absent; the throw below happens even when both are.
    if (s == nullptr) continue;
    *s << L"Could not load " << L'"' << path_ << L'"' << L"\n";
    s->flush();
  }
  throw "adapter could not be loaded";
}

CAdapterLibrary::~CAdapterLibrary() {
  if (module_ != nullptr) FreeLibrary(module_);
}

void* CAdapterLibrary::getFunction(const std::string& name) const { return GetProcAddress(module_, name.c_str()); }

}  // namespace Orvex
