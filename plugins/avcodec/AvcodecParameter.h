// SPDX-License-Identifier: LGPL-2.1-or-later
// CAvcodecParameter: the codec parameter the codec adapter (orvex-avcodec.tca) gives the
// platform's libavcodec compressors. Its settings bytes are the compressor's own settings
// string (IAMVfwCompressDialogs::GetState, documented in <platform/compression.h>), carried
// in a compressor-data blob named after the compressor's descriptor. No dialog yet.
#pragma once

#include <Orvex/CodecParameter.h>
#include <Orvex/smart_com.h>

#include <platform/capture.h>
#include <platform/export.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace OrvexPlugins {

class CAvcodecParameter : public Orvex::CCodecParameter {
 public:
  CAvcodecParameter(smart_com<IAMVfwCompressDialogs> dialogs, std::wstring name);
  ~CAvcodecParameter() override;

  bool hasDialog() const override;
  void callDialog(HWND parent) override;
  // Refuses a blob whose checksum does not match, or settings the compressor refuses.
  bool setData(unsigned char* blob) override;
  unsigned char* getData() override;

 private:
  smart_com<IAMVfwCompressDialogs> dialogs_;
  std::wstring name_;
};

}  // namespace OrvexPlugins

ORVEX_PUBLIC_END
