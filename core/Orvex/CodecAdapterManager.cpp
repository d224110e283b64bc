// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/CodecAdapterManager.h>

#include <Orvex/utils.h>

#include <atomic>

namespace Orvex {

namespace {
// Set by the first CreateAdapter of the process and never cleared.
std::atomic<bool> gCodecAdaptersLoaded{false};
}  // namespace

CCodecAdapterManager::CCodecAdapterManager() = default;
CCodecAdapterManager::CCodecAdapterManager(const CCodecAdapterManager& other) = default;
CCodecAdapterManager& CCodecAdapterManager::operator=(const CCodecAdapterManager& other) = default;
CCodecAdapterManager::~CCodecAdapterManager() = default;

smart_ptr<CFilter> CCodecAdapterManager::CreateAdapter(CFilterInfo& info) {
  if (!gCodecAdaptersLoaded.load()) {
    loadAdapters(L"tca", getOrvexModuleDirectory());
    // Set only after loadAdapters returns, so an exception on the way leaves the next call to try
    // again.
    gCodecAdaptersLoaded.store(true);
  }
  auto* compressor = new CCompressorFilter(info);
  // The smart pointer takes the filter over before any plug-in runs, so an exception from one of
  // them still frees it. The raw pointer is kept for SetCodecParameterClass.
  smart_ptr<CFilter> filter(compressor);
  const std::string name = strWCharToString(info.getFriendlyName());
  newCodecParameterFunc winner = nullptr;
  for (const smart_ptr<CAdapterLibrary>& library : libraries_) {
    auto make = reinterpret_cast<newCodecParameterFunc>(library->getFunction("newCodecParameter"));
    if (make == nullptr) continue;
    CCodecParameter* probe = make(name, info.get(), compressor->get());
    // A later object replaces an earlier choice: if the first and second of three libraries answer
    // and the third gives null, the second wins.
    if (probe != nullptr) winner = make;
    delete probe;
  }
  if (winner != nullptr) {
    // The winner's probe is already deleted, so the function is called again for the object that
    // the filter keeps.
    compressor->SetCodecParameterClass(smart_ptr<CCodecParameter>(winner(name, info.get(), compressor->get())));
  }
  return filter;
}

}  // namespace Orvex
