// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoProcAmpPropertyItem: one image property of a device (IAMVideoProcAmp).
#pragma once

#include <Orvex/PropertyItemImpl.h>
#include <Orvex/smart_com.h>

#include <platform/devicecontrol.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CVideoCaptureDevice;

// The VideoProcAmp family of CPropertyItemImpl: its interface, texts and throw.
struct VideoProcAmpFamily {
  using Interface = IAMVideoProcAmp;
  using Property = VideoProcAmpProperty;
  static const PropertyFamilyTexts texts;
  [[noreturn]] static void fail(const char* message, HRESULT hr, unsigned int id);
};

extern template class CPropertyItemImpl<VideoProcAmpFamily>;

// Reading failures are error 45, writing failures error 46, each with the result code.
// Items of one device share its interface; an item keeps it alive on its own. Property
// names are the enumerators' ("VideoProcAmp_..."), "Unknown" outside 0-9.
class CVideoProcAmpPropertyItem : public CPropertyItemImpl<VideoProcAmpFamily> {
  friend class CVideoCaptureDevice;

 public:
  CVideoProcAmpPropertyItem(const CVideoProcAmpPropertyItem& other);
  CVideoProcAmpPropertyItem& operator=(CVideoProcAmpPropertyItem& other);
  ~CVideoProcAmpPropertyItem() override;

 protected:
  CVideoProcAmpPropertyItem(const smart_com<IAMVideoProcAmp>& itf, VideoProcAmpProperty property);
  // True only when Get answers exactly S_OK.
  using CPropertyItemImpl::isSupported;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
