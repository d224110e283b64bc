// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's one static initialiser: initialise the component system for the loading
// thread. The result is not examined and the library never uninitialises it.
#include <platform/com.h>

namespace {

const bool comInitialised = [] {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return true;
}();

}  // namespace
