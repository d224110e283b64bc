// SPDX-License-Identifier: LGPL-2.1-or-later
// A platform object whose reference count and destruction a test can watch.
#pragma once

#include <platform/comobject.h>
#include <platform/storage.h>

#include <atomic>

namespace orvex_test {

class Counted : public platform::ComObject<IPersist> {
 public:
  explicit Counted(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Counted() override {
    if (destroyed_) ++*destroyed_;
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = GUID_NULL;
    return S_OK;
  }

  // The current count, read by a balanced AddRef/Release pair.
  ULONG refs() {
    AddRef();
    return Release();
  }

 private:
  std::atomic<int>* destroyed_;
};

}  // namespace orvex_test
