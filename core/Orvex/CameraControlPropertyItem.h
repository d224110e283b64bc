// SPDX-License-Identifier: LGPL-2.1-or-later
// CCameraControlPropertyItem: one camera property of a device (IAMCameraControl).
#pragma once

#include <Orvex/PropertyItemImpl.h>
#include <Orvex/smart_com.h>

#include <platform/devicecontrol.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CVideoCaptureDevice;

// The CameraControl family of CPropertyItemImpl: its interface, texts and throw.
struct CameraControlFamily {
  using Interface = IAMCameraControl;
  using Property = CameraControlProperty;
  static const PropertyFamilyTexts texts;
  [[noreturn]] static void fail(const char* message, HRESULT hr, unsigned int id);
};

extern template class CPropertyItemImpl<CameraControlFamily>;

// Reading failures are error 43, writing failures error 44, each with the result code.
// Items of one device share its interface; an item keeps it alive on its own. Property
// names are the enumerators' ("CameraControl_..."), "Unknown" outside 0-6.
class CCameraControlPropertyItem : public CPropertyItemImpl<CameraControlFamily> {
  friend class CVideoCaptureDevice;

 public:
  CCameraControlPropertyItem(const CCameraControlPropertyItem& other);
  CCameraControlPropertyItem& operator=(CCameraControlPropertyItem& other);
  ~CCameraControlPropertyItem() override;

 protected:
  CCameraControlPropertyItem(const smart_com<IAMCameraControl>& itf, CameraControlProperty property);
  // True only when Get answers exactly S_OK.
  using CPropertyItemImpl::isSupported;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
