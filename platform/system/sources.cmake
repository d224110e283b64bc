# SPDX-License-Identifier: LGPL-2.1-or-later
# System services: module paths, libraries, file search, settings, diagnostics, version records.
target_sources(orvex_platform_system PRIVATE
  system/DiagnosticChannel.cpp
  system/FileSearch.cpp
  system/MessageBox.cpp
  system/ModuleTable.cpp
  system/RegistryKey.cpp
  system/Settings.cpp
  system/TimeAndProcess.cpp
  system/Utf8.cpp
  system/VersionRecord.cpp
  system/WakeFd.cpp
  system/Thread.cpp
)
