#include <Orvex/VideoProcAmpPropertyItem.h>

#include <Orvex/OrvexException.h>

#include <iterator>

namespace Orvex {

namespace {

constexpr unsigned int kReadError = 45;
constexpr unsigned int kWriteError = 46;

}  // namespace

CVideoProcAmpPropertyItem::CVideoProcAmpPropertyItem(smart_com<IAMVideoProcAmp> itf, VideoProcAmpProperty property)
    : itf_(itf), property_(property) {}

CVideoProcAmpPropertyItem::CVideoProcAmpPropertyItem(const CVideoProcAmpPropertyItem& other)
    : CPropertyBase(other), itf_(other.itf_), property_(other.property_) {}

CVideoProcAmpPropertyItem& CVideoProcAmpPropertyItem::operator=(CVideoProcAmpPropertyItem& other) {
  itf_ = other.itf_;  // smart_com adds the new reference before releasing the old one
  property_ = other.property_;
  return *this;
}

CVideoProcAmpPropertyItem::~CVideoProcAmpPropertyItem() = default;

bool CVideoProcAmpPropertyItem::isSupported(smart_com<IAMVideoProcAmp> itf, VideoProcAmpProperty property) {
  LONG value = 0;
  LONG flags = 0;
  return itf->Get(property, &value, &flags) == S_OK;
}

CPropertyBase::tCategory CVideoProcAmpPropertyItem::getCategoryID() const { return eVideoProcAmp; }

long CVideoProcAmpPropertyItem::getPropertyID() const { return property_; }

std::string CVideoProcAmpPropertyItem::getPropertyName() const {
  static const char* const kNames[] = {
      "VideoProcAmp_Brightness",  "VideoProcAmp_Contrast",     "VideoProcAmp_Hue",
      "VideoProcAmp_Saturation",  "VideoProcAmp_Sharpness",    "VideoProcAmp_Gamma",
      "VideoProcAmp_ColorEnable", "VideoProcAmp_WhiteBalance", "VideoProcAmp_BacklightCompensation",
      "VideoProcAmp_Gain"};
  const long p = property_;
  return p >= 0 && p < static_cast<long>(std::size(kNames)) ? kNames[p] : "Unknown";
}

CVideoProcAmpPropertyItem::Range CVideoProcAmpPropertyItem::range(const char* message) const {
  Range r{};
  const HRESULT hr = itf_->GetRange(property_, &r.min, &r.max, &r.delta, &r.def, &r.flags);
  if (FAILED(hr)) throw COrvexException(message, hr, kReadError, __FILE__, __LINE__);
  return r;
}

void CVideoProcAmpPropertyItem::get(LONG& value, LONG& flags, const char* message) const {
  const HRESULT hr = itf_->Get(property_, &value, &flags);
  if (FAILED(hr)) throw COrvexException(message, hr, kReadError, __FILE__, __LINE__);
}

void CVideoProcAmpPropertyItem::set(LONG value, LONG flags, const char* message) {
  const HRESULT hr = itf_->Set(property_, value, flags);
  if (FAILED(hr)) throw COrvexException(message, hr, kWriteError, __FILE__, __LINE__);
}

void CVideoProcAmpPropertyItem::getRange(long& min, long& max, long& delta, long& def, long& propFlags) const {
  const Range r = range(
      "CVideoProcAmpPropertyItem::getRange( long& min, long& max, long& delta, long& def, long& propFlags ) : getRange "
      "failed");
  min = r.min;
  max = r.max;
  delta = r.delta;
  def = r.def;
  propFlags = r.flags;
}

long CVideoProcAmpPropertyItem::getMinVal() const {
  return range("CVideoProcAmpPropertyItem::getMinVal() : failed").min;
}
long CVideoProcAmpPropertyItem::getMaxVal() const {
  return range("CVideoProcAmpPropertyItem::getMaxVal() : failed").max;
}
long CVideoProcAmpPropertyItem::getDelta() const {
  return range("CVideoProcAmpPropertyItem::getDelta() : failed").delta;
}
long CVideoProcAmpPropertyItem::getDefault() const {
  return range("CVideoProcAmpPropertyItem::getDefault() : failed").def;
}
long CVideoProcAmpPropertyItem::getPropertyFlagAv() const {
  return range("CVideoProcAmpPropertyItem::getPropertyFlagAv() : failed").flags;
}

long CVideoProcAmpPropertyItem::getValue() const {
  LONG value = 0, flags = 0;
  get(value, flags, "CVideoProcAmpPropertyItem::getValue() : failed");
  return value;
}

long CVideoProcAmpPropertyItem::getFlags() const {
  LONG value = 0, flags = 0;
  get(value, flags, "CVideoProcAmpPropertyItem::getFlags() : failed");
  return flags;
}

bool CVideoProcAmpPropertyItem::isAutomatic() const {
  LONG value = 0, flags = 0;
  get(value, flags, "CVideoProcAmpPropertyItem::isAutomatic() : failed");
  return (flags & VideoProcAmp_Flags_Auto) != 0;
}

bool CVideoProcAmpPropertyItem::isAutomaticAvailable() const {
  return (getPropertyFlagAv() & VideoProcAmp_Flags_Auto) != 0;
}

void CVideoProcAmpPropertyItem::setValue(long value) {
  const long flags = getFlags();
  set(static_cast<LONG>(value), static_cast<LONG>(flags), "CVideoProcAmpPropertyItem::setValue( long ) : failed");
}

void CVideoProcAmpPropertyItem::setFlags(long flags) {
  const long value = getValue();
  set(static_cast<LONG>(value), static_cast<LONG>(flags), "CVideoProcAmpPropertyItem::setFlags(long) : failed");
}

void CVideoProcAmpPropertyItem::setManual(long value) {
  set(static_cast<LONG>(value), VideoProcAmp_Flags_Manual, "CVideoProcAmpPropertyItem::setManual(long) : failed");
}

void CVideoProcAmpPropertyItem::setAutomatic() {
  if (!isAutomaticAvailable() || isAutomatic()) return;
  set(static_cast<LONG>(getDefault()), VideoProcAmp_Flags_Auto, "CVideoProcAmpPropertyItem::setAutomatic() : failed");
}

}  // namespace Orvex
