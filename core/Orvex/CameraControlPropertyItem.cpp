// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/CameraControlPropertyItem.h>

#include <Orvex/OrvexException.h>

#include <iterator>

namespace Orvex {

namespace {

// Supplies the camera-control side of the property-item template: the name table, the error texts
// with their two error numbers, and the function that throws. The seven names stand in the order
// of the property values 0 to 6, so CameraControl_Zoom, value 3, is the fourth entry; a reordered
// table would give properties wrong names. The item class itself adds no state and leaves its work
// to the template.
const char* const kNames[] = {"CameraControl_Pan",  "CameraControl_Tilt",     "CameraControl_Roll",
                              "CameraControl_Zoom", "CameraControl_Exposure", "CameraControl_Iris",
                              "CameraControl_Focus"};

}  // namespace

// In the order of PropertyOperation.
const PropertyFamilyTexts CameraControlFamily::texts = {
    CPropertyBase::eCameraControl,
    43,
    44,
    CameraControl_Flags_Auto,
    CameraControl_Flags_Manual,
    kNames,
    std::size(kNames),
    {
        "CCameraControlPropertyItem::getRange( ... ) : failed",      // eGetRange
        "CCameraControlPropertyItem::getMinVal() : failed",          // eGetMinVal
        "CCameraControlPropertyItem::getMaxVal() : failed",          // eGetMaxVal
        "CCameraControlPropertyItem::getDelta() : failed",           // eGetDelta
        "CCameraControlPropertyItem::getDefault() : failed",         // eGetDefault
        "CCameraControlPropertyItem::getPropertyFlagAv() : failed",  // eGetPropertyFlagAv
        "CCameraControlPropertyItem::getValue() : failed",           // eGetValue
        "CCameraControlPropertyItem::getFlags() : failed",           // eGetFlags
        "CCameraControlPropertyItem::isAutomatic() : failed",        // eIsAutomatic
        "CCameraControlPropertyItem::setValue(long) : failed",       // eSetValue
        "CCameraControlPropertyItem::setFlags(long) : failed",       // eSetFlags
        "CCameraControlPropertyItem::setAutomatic() : failed",       // eSetAutomatic
        "CCameraControlPropertyItem::setManual( long ) : failed",    // eSetManual
    },
};

// The recorded file and line are those of this throw, whichever operation failed, so the message
// and the id are what tell failures apart. It is declared noreturn, so every path through it has
// to throw.
void CameraControlFamily::fail(const char* message, HRESULT hr, unsigned int id) {
  throw COrvexException(message, hr, id, __FILE__, __LINE__);
}

// Protected, so items are made by the friend class CVideoCaptureDevice or by a derived class, not
// by applications directly.
CCameraControlPropertyItem::CCameraControlPropertyItem(const smart_com<IAMCameraControl>& itf,
                                                       CameraControlProperty property)
    : CPropertyItemImpl(itf, property) {}

CCameraControlPropertyItem::CCameraControlPropertyItem(const CCameraControlPropertyItem& other) = default;

// The base's assign is enough because this class has no fields; one added here would have to be
// copied here as well.
CCameraControlPropertyItem& CCameraControlPropertyItem::operator=(CCameraControlPropertyItem& other) {
  assign(other);
  return *this;
}

CCameraControlPropertyItem::~CCameraControlPropertyItem() = default;

}  // namespace Orvex
