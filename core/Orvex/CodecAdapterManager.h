// SPDX-License-Identifier: LGPL-2.1-or-later
// CCodecAdapterManager: codec adapters ("*.tca" beside liborvex) that give a compressor a
// codec parameter object (its dialog and settings).
//
// Plug-in export (C linkage):
//   CCodecParameter* newCodecParameter(std::string friendlyName, smart_com<IMoniker>,
//                                      smart_com<IBaseFilter>)   a new object or null
// Loading follows CVideoCaptureDeviceManager's rule: the first CreateAdapter of the process
// loads, into its own instance only. One thread at a time.
#pragma once

#include <Orvex/AdapterLoader.h>
#include <Orvex/CodecParameter.h>
#include <Orvex/CompressorFilter.h>
#include <Orvex/FilterInfo.h>
#include <Orvex/smart_com.h>

#include <platform/export.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

using newCodecParameterFunc = CCodecParameter* (*)(std::string friendlyName, smart_com<IMoniker> moniker,
                                                   smart_com<IBaseFilter> filter);

class CCodecAdapterManager : public CAdapterLoader {
 public:
  CCodecAdapterManager();
  CCodecAdapterManager(const CCodecAdapterManager& other);
  CCodecAdapterManager& operator=(const CCodecAdapterManager& other);
  ~CCodecAdapterManager() override;

  // A new CCompressorFilter(info); the last library whose newCodecParameter gives an object
  // (probes are deleted at once) gives it its codec parameter. Exceptions of the constructor
  // and of the plug-ins pass through.
  smart_ptr<CFilter> CreateAdapter(CFilterInfo& info);
};

}  // namespace Orvex

ORVEX_PUBLIC_END
