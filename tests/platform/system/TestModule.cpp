// SPDX-License-Identifier: LGPL-2.1-or-later
// Loaded by the LoadLibraryW tests. No static objects, so that nothing keeps it from unloading.
#include <cstdlib>

extern "C" int orvex_test_add(int a, int b) { return a + b; }

// Uses malloc, so that the module depends on the C library: GetProcAddress must still not
// hand out the C library's malloc through this module.
extern "C" int orvex_test_allocates() {
  void* p = std::malloc(16);
  const int ok = p != nullptr;
  std::free(p);
  return ok;
}
