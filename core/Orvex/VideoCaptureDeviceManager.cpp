// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoCaptureDeviceManager.h>

#include <Orvex/utils.h>

#include <atomic>

namespace Orvex {

namespace {
// Set by the first CreateAdapter of the process and never cleared.
std::atomic<bool> gDeviceAdaptersLoaded{false};
}  // namespace

CVideoCaptureDeviceManager::CVideoCaptureDeviceManager() = default;
CVideoCaptureDeviceManager::CVideoCaptureDeviceManager(const CVideoCaptureDeviceManager& other) = default;
CVideoCaptureDeviceManager& CVideoCaptureDeviceManager::operator=(const CVideoCaptureDeviceManager& other) = default;
CVideoCaptureDeviceManager::~CVideoCaptureDeviceManager() = default;

smart_ptr<CVideoCaptureDevice> CVideoCaptureDeviceManager::CreateAdapter(CVideoCaptureDeviceInfo& info) {
  // The flag is set only after loadAdapters returns, so an exception from loading leaves it clear
  // and the next call tries again.
  if (!gDeviceAdaptersLoaded.load()) {
    loadAdapters(L"vda", getOrvexModuleDirectory());
    gDeviceAdaptersLoaded.store(true);
  }
  CAdapterLibrary* winner = nullptr;
  for (const smart_ptr<CAdapterLibrary>& library : libraries_) {
    bool match = false;
    // A library that exports the matching function is judged by it alone: when it answers zero,
    // the factory is not tried as a second opinion.
    if (auto isMatching =
            reinterpret_cast<VCDAdapterIsMatchingFunc>(library->getFunction("VCDAdapterIsMatchingFunc"))) {
      match = isMatching(info) != 0;
    } else if (auto factory = reinterpret_cast<VCDAdapterFactoryFunc>(library->getFunction("VCDAdapterFactoryFunc"))) {
      CVideoCaptureDevice* probe = factory(info);
      match = probe != nullptr;
      // The probe only shows that the factory accepts the device. If this library wins, its
      // factory runs a second time below to make the object that is returned.
      delete probe;
    }
    // The loop does not stop at a match: if the first and third of three libraries match, the
    // third replaces the first.
    if (match) winner = library.get();
  }
  if (winner != nullptr) {
    auto factory = reinterpret_cast<VCDAdapterFactoryFunc>(winner->getFunction("VCDAdapterFactoryFunc"));
    // A matching adapter without a factory makes nothing.
    return smart_ptr<CVideoCaptureDevice>(factory != nullptr ? factory(info) : nullptr);
  }
  return smart_ptr<CVideoCaptureDevice>(new CVideoCaptureDevice(info));
}

}  // namespace Orvex
