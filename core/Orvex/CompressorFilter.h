// SPDX-License-Identifier: LGPL-2.1-or-later
// CCompressorFilter: a video compressor whose dialog and settings are served by a codec
// parameter object (CodecParameter.h) from a codec adapter plug-in or the application.
// Copies share the filter and the codec parameter. No locks.
#pragma once

#include <Orvex/CodecParameter.h>
#include <Orvex/CompressorData.h>
#include <Orvex/Filter.h>

#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CCompressorFilter : public CFilter {
 public:
  // CFilter's construction from the descriptor, with its errors; no codec parameter.
  CCompressorFilter(const CFilterInfo& info);  // NOLINT(google-explicit-constructor)
  CCompressorFilter(const CCompressorFilter& other);
  CCompressorFilter& operator=(CCompressorFilter& other);
  // Releases the codec parameter (the last holder deletes it).
  ~CCompressorFilter() override;

  void SetCodecParameterClass(const smart_ptr<CCodecParameter>& param);

  // The codec parameter's answers; false / nothing without one, whatever the compressor
  // itself offers.
  bool hasDialog() const override;
  void callDialog(HWND parent) override;
  // Hands data.getBlob() to the codec parameter. Error 56 without a codec parameter (before
  // any blob is built) or when it refuses the blob.
  virtual void setData(const CCompressorData& data);
  // The codec parameter's blob, rebuilt without checksum check; empty and not valid without
  // a codec parameter or a blob.
  virtual CCompressorData getData();

 private:
  smart_ptr<CCodecParameter> param_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
