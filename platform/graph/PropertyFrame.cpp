// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/capture.h>

// This platform has no property-page user interface.
HRESULT OleCreatePropertyFrame(HWND /*owner*/, UINT /*x*/, UINT /*y*/, LPCOLESTR /*caption*/, ULONG /*objectCount*/,
                               IUnknown** /*objects*/, ULONG /*pageCount*/, const CLSID* /*pages*/, LCID /*locale*/,
                               DWORD /*reserved*/, LPVOID /*reserved2*/) {
  return E_NOTIMPL;
}
