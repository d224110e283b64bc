// SPDX-License-Identifier: LGPL-2.1-or-later
// What the dialbox test programs share: the exports resolved by name from the built library,
// as a host resolves them, and a capture of the diagnostic channel.
#pragma once

#include <platform/diagnostics.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace dialbox_test {

// The fifteen exports, resolved by name from the built library like a host resolves them.
struct Exports {
  using NameProp = int32_t (*)(const char*, int32_t);
  using NamePropVal = int32_t (*)(const char*, int32_t, int32_t);
  using Name = int32_t (*)(const char*);
  void* lib = nullptr;
  NamePropVal SetDevProperty, SetDevPropertyAuto, SetDevPropertyFlags, SetPhysicalUnits;
  NameProp GetDevProperty, GetDevPropertyAuto, GetDevPropertyDefault, DevPropertyAvailable, DevPropertyAutoAvailable,
      GetDevPropertyFlags, SetSonyFlipH;
  int32_t (*GetDevPropertyRange)(const char*, int32_t, int32_t*, int32_t*);
  int32_t (*GetPhysicalUnits)(const char*, int32_t*, int32_t*);
  Name GetSonyFlipH, SonyFlipHAvailable;

  template <class F>
  void resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (f == nullptr) ADD_FAILURE() << "no export " << name;
  }
  Exports() {
    lib = dlopen(DIALBOX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    resolve(SetDevProperty, "SetDevProperty");
    resolve(GetDevProperty, "GetDevProperty");
    resolve(SetDevPropertyAuto, "SetDevPropertyAuto");
    resolve(GetDevPropertyAuto, "GetDevPropertyAuto");
    resolve(GetDevPropertyDefault, "GetDevPropertyDefault");
    resolve(DevPropertyAvailable, "DevPropertyAvailable");
    resolve(DevPropertyAutoAvailable, "DevPropertyAutoAvailable");
    resolve(GetDevPropertyRange, "GetDevPropertyRange");
    resolve(SetDevPropertyFlags, "SetDevPropertyFlags");
    resolve(GetDevPropertyFlags, "GetDevPropertyFlags");
    resolve(SetPhysicalUnits, "SetPhysicalUnits");
    resolve(GetPhysicalUnits, "GetPhysicalUnits");
    resolve(SetSonyFlipH, "SetSonyFlipH");
    resolve(GetSonyFlipH, "GetSonyFlipH");
    resolve(SonyFlipHAvailable, "SonyFlipHAvailable");
  }
  ~Exports() {
    if (lib != nullptr) dlclose(lib);
  }
};

// Collects the diagnostic channel's text while it lives; `onText` may act on a line.
class Capture {
 public:
  explicit Capture(std::function<void(const std::wstring&)> onText = {}) : onText_(std::move(onText)) {
    platform::diag::setCaptureSink([this](std::wstring_view t) {
      text.append(t);
      if (onText_) onText_(std::wstring(t));
    });
  }
  ~Capture() { platform::diag::setCaptureSink({}); }
  std::wstring text;

 private:
  std::function<void(const std::wstring&)> onText_;
};

}  // namespace dialbox_test
