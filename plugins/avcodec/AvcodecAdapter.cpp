// SPDX-License-Identifier: LGPL-2.1-or-later
// orvex-avcodec.tca: gives the platform's libavcodec compressors (CLSID_AVICo) a codec
// parameter that saves and restores their settings.
#include "AvcodecParameter.h"

#include <Orvex/FilterInfo.h>

#include <platform/capture.h>

#include <string>

extern "C" __attribute__((visibility("default"))) Orvex::CCodecParameter* newCodecParameter(
    std::string /*friendlyName*/, smart_com<IMoniker> moniker, smart_com<IBaseFilter> filter) {
  if (filter.isNull()) return nullptr;
  CLSID clsid{};
  if (filter->GetClassID(&clsid) != S_OK || clsid != CLSID_AVICo) return nullptr;
  smart_com<IAMVfwCompressDialogs> dialogs;
  if (filter->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.putVoid()) != S_OK) return nullptr;
  // Named as CCompressorData::setFilterName names it: the descriptor's display name.
  std::wstring name;
  if (!moniker.isNull()) name = Orvex::CFilterInfo(moniker).getDisplayName();
  return new OrvexPlugins::CAvcodecParameter(dialogs, name);
}
