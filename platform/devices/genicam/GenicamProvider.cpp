// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamProvider.h"

#include "devices/SourceEntry.h"
#include "devices/genicam/ArvSystem.h"
#include "devices/genicam/GenicamSourceFilter.h"
#include "system/Utf8.h"

#include <platform/boundary.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>

namespace platform::genicam {

namespace {

std::wstring wide(const std::string& s) { return text::fromUtf8(s); }

// The whole body is a function try block, so an exception from opening the camera or building the
// filter ends in ORVEX_CATCH_HRESULT instead of crossing the COM boundary.
HRESULT createSource(const CameraInfo& info, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  std::string why;
  auto camera = GenicamCamera::open(info.id, hr, why);
  // A failed open shows as a null camera; hr then holds the code to return and why the text for
  // the log.
  if (!camera) {
    diag::write(diag::Level::Warning, "genicam", [&] { return info.id + ": cannot open: " + why; });
    return hr;
  }
  // The filter takes over the camera reference. The result is that of QueryInterface, so an
  // interface the filter lacks fails here although the camera opened.
  return makeComObject<GenicamSourceFilter>(std::move(camera), info)->QueryInterface(riid, ppv);
}
ORVEX_CATCH_HRESULT

}  // namespace

std::vector<CategoryEntry> categoryEntries() {
  std::vector<CategoryEntry> entries;
  for (const CameraInfo& camera : ArvSystem::instance().list()) {
    // The lambda holds its own copy of the CameraInfo because it outlives this loop. createSource,
    // and with it the opening of the camera, runs only when the entry is bound.
    CategoryEntry e = captureSourceEntry(L"@device:genicam:" + wide(camera.id), wide(camera.friendlyName()),
                                         CLSID_GenicamSource, wide(camera.id),
                                         [camera](REFIID riid, void** ppv) { return createSource(camera, riid, ppv); });
    if (!camera.serial.empty()) e.properties[L"SerialNumber"] = wide(camera.serial);
    if (!camera.vendor.empty()) e.properties[L"Vendor"] = wide(camera.vendor);
    if (!camera.model.empty()) e.properties[L"Model"] = wide(camera.model);
    entries.push_back(std::move(e));
  }
  return entries;
}

detail::BuiltinClass genicamSourceClass() {
  // The cameras are listed again on each call, so which one comes first can change between two
  // creations.
  ClassFactory factory = [](REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const auto cameras = ArvSystem::instance().list();
    return cameras.empty() ? HRESULT_DEVICE_NOT_CONNECTED : createSource(cameras.front(), riid, ppv);
  };
  // Listed through its provider, one entry a camera, not as a software filter.
  return {CLSID_GenicamSource, L"Orvex GenICam Source", std::move(factory), nullptr, {}};
}

}  // namespace platform::genicam
