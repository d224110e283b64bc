// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoProcAmpPropertyItem.h>

#include <Orvex/OrvexException.h>

#include <iterator>

namespace Orvex {

namespace {

// Supplies what the shared CPropertyItemImpl code needs to serve this property family: a table of
// names and error texts, and the function that throws. The table is data only; calls on the device
// interface are not made here. The item class adds just construction, copying and assignment, each
// handed to the base. Names are found by position, so entry 0 must stay Brightness and entry 7
// WhiteBalance, matching the enumerators' values.
const char* const kNames[] = {
    "VideoProcAmp_Brightness",  "VideoProcAmp_Contrast",     "VideoProcAmp_Hue",
    "VideoProcAmp_Saturation",  "VideoProcAmp_Sharpness",    "VideoProcAmp_Gamma",
    "VideoProcAmp_ColorEnable", "VideoProcAmp_WhiteBalance", "VideoProcAmp_BacklightCompensation",
    "VideoProcAmp_Gain"};

}  // namespace

// In the order of PropertyOperation.
const PropertyFamilyTexts VideoProcAmpFamily::texts = {
    CPropertyBase::eVideoProcAmp,
    45,
    46,
    VideoProcAmp_Flags_Auto,
    VideoProcAmp_Flags_Manual,
    kNames,
    std::size(kNames),
    {
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message in two pieces
        "CVideoProcAmpPropertyItem::getRange( long& min, long& max, long& delta, long& def, long& propFlags ) : "
        "getRange failed",                                          // eGetRange
        "CVideoProcAmpPropertyItem::getMinVal() : failed",          // eGetMinVal
        "CVideoProcAmpPropertyItem::getMaxVal() : failed",          // eGetMaxVal
        "CVideoProcAmpPropertyItem::getDelta() : failed",           // eGetDelta
        "CVideoProcAmpPropertyItem::getDefault() : failed",         // eGetDefault
        "CVideoProcAmpPropertyItem::getPropertyFlagAv() : failed",  // eGetPropertyFlagAv
        "CVideoProcAmpPropertyItem::getValue() : failed",           // eGetValue
        "CVideoProcAmpPropertyItem::getFlags() : failed",           // eGetFlags
        "CVideoProcAmpPropertyItem::isAutomatic() : failed",        // eIsAutomatic
        "CVideoProcAmpPropertyItem::setValue( long ) : failed",     // eSetValue
        "CVideoProcAmpPropertyItem::setFlags(long) : failed",       // eSetFlags
        "CVideoProcAmpPropertyItem::setAutomatic() : failed",       // eSetAutomatic
        "CVideoProcAmpPropertyItem::setManual(long) : failed",      // eSetManual
    },
};

// Must not return, as the declaration promises [[noreturn]]. The file and line recorded are those
// of this throw for every failure of the family, so only the message tells which operation failed.
void VideoProcAmpFamily::fail(const char* message, HRESULT hr, unsigned int id) {
  throw COrvexException(message, hr, id, __FILE__, __LINE__);
}

// Being protected, this is reached only by derived classes and the friend CVideoCaptureDevice;
// other code can only copy existing items. The property value is passed on without a range check.
CVideoProcAmpPropertyItem::CVideoProcAmpPropertyItem(const smart_com<IAMVideoProcAmp>& itf,
                                                     VideoProcAmpProperty property)
    : CPropertyItemImpl(itf, property) {}

CVideoProcAmpPropertyItem::CVideoProcAmpPropertyItem(const CVideoProcAmpPropertyItem& other) = default;

// The parameter is a non-const reference, so a const item or a temporary cannot be assigned from.
CVideoProcAmpPropertyItem& CVideoProcAmpPropertyItem::operator=(CVideoProcAmpPropertyItem& other) {
  assign(other);
  return *this;
}

CVideoProcAmpPropertyItem::~CVideoProcAmpPropertyItem() = default;

}  // namespace Orvex
