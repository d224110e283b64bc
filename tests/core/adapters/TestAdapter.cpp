// SPDX-License-Identifier: LGPL-2.1-or-later
// A device adapter for the plug-in tests, built several times: ORVEX_TAG names the class of
// the objects it makes, ORVEX_WITH_MATCHING adds the matching function (claims every device),
// ORVEX_REFUSE makes the factory give null. testFactoryCalls counts factory calls.
#include <Orvex/VideoCaptureDevice.h>
#include <Orvex/VideoCaptureDeviceInfo.h>

#include <cstdint>

#define ORVEX_CAT2(a, b) a##b
#define ORVEX_CAT(a, b) ORVEX_CAT2(a, b)
#define ORVEX_DEVICE ORVEX_CAT(TaggedDevice, ORVEX_TAG)

namespace {
int gFactoryCalls = 0;
}  // namespace

class __attribute__((visibility("default"))) ORVEX_DEVICE : public Orvex::CVideoCaptureDevice {
 public:
  explicit ORVEX_DEVICE(const Orvex::CVideoCaptureDeviceInfo& info) : CVideoCaptureDevice(info) {}
};

extern "C" {

#if defined(ORVEX_WITH_MATCHING)
__attribute__((visibility("default"))) std::int32_t VCDAdapterIsMatchingFunc(Orvex::CVideoCaptureDeviceInfo&) {
  return 1;
}
#endif

__attribute__((visibility("default"))) Orvex::CVideoCaptureDevice* VCDAdapterFactoryFunc(
    Orvex::CVideoCaptureDeviceInfo& info) {
  ++gFactoryCalls;
#if defined(ORVEX_REFUSE)
  (void)info;
  return nullptr;
#else
  return new ORVEX_DEVICE(info);
#endif
}

__attribute__((visibility("default"))) int testFactoryCalls() { return gFactoryCalls; }

}  // extern "C"
