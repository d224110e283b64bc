// SPDX-License-Identifier: LGPL-2.1-or-later
// CAdapterLoader: the plug-in libraries a manager has loaded, in load order. Copies share
// every library; a library is unloaded when its last holder goes.
//
// Plug-ins are looked for only in the directory of liborvex's own file (the installed
// libdir): never in the working directory nor in a directory named by the environment.
#pragma once

#include <Orvex/AdapterLibrary.h>
#include <Orvex/smart_ptr.h>

#include <platform/export.h>

#include <list>
#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CAdapterLoader {
 public:
  CAdapterLoader();
  CAdapterLoader(const CAdapterLoader& other);
  CAdapterLoader& operator=(const CAdapterLoader& other);
  virtual ~CAdapterLoader();

  // The loaded libraries, in load order.
  const std::list<smart_ptr<CAdapterLibrary>>& getLibraries() const { return libraries_; }

 protected:
  // Loads every "<directory>*.<extension>" file, in sorted name order, that the list does not
  // hold yet, and appends it. A file that cannot be loaded is logged (CAdapterLibrary) and
  // skipped; a missing directory or no match loads nothing. `directory` ends in '/'.
  void loadAdapters(const std::wstring& extension, const std::wstring& directory);

  std::list<smart_ptr<CAdapterLibrary>> libraries_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
