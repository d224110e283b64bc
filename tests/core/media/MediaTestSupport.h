// SPDX-License-Identifier: LGPL-2.1-or-later
// Fixtures shared by the media-type tests.
#pragma once

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/media.h>

#include <cstring>
#include <sstream>
#include <string>

namespace media_test {

// An IUnknown whose reference count the tests can read and whose destruction they can see.
class CountingUnknown : public platform::ComObject<IUnknown> {
 public:
  explicit CountingUnknown(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~CountingUnknown() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

 private:
  bool* destroyed_;
};

// The current count, read without changing it.
inline ULONG refCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// A task-allocated block of exactly `bytes` bytes, each set to `fill`, so that the sanitizer
// sees any read past its end.
inline BYTE* allocBlock(std::size_t bytes, BYTE fill = 0) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  std::memset(block, fill, bytes);
  return block;
}

// A plain media type with the given GUIDs and no block.
inline AM_MEDIA_TYPE rawType(const GUID& major, const GUID& sub, const GUID& format = GUID_NULL) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = sub;
  mt.bFixedSizeSamples = TRUE;
  mt.formattype = format;
  return mt;
}

// What the wide stream writes for an untyped pointer.
inline std::wstring pointerText(const void* p) {
  std::wostringstream s;
  s << p;
  return s.str();
}

}  // namespace media_test
