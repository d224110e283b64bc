// SPDX-License-Identifier: LGPL-2.1-or-later
// Component initialisation. The platform has no apartments, so there is nothing to set up;
// the results only tell a thread whether it called before.
#include <platform/com.h>

namespace {
thread_local bool initialized = false;
}

HRESULT CoInitializeEx(LPVOID /*reserved*/, DWORD /*coInit*/) {
  if (initialized) return S_FALSE;
  initialized = true;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {}
