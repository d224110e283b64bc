#include <Orvex/CameraControlPropertyItem.h>

#include <Orvex/OrvexException.h>

#include <iterator>

namespace Orvex {

namespace {

constexpr unsigned int kReadError = 43;
constexpr unsigned int kWriteError = 44;

}  // namespace

CCameraControlPropertyItem::CCameraControlPropertyItem(const smart_com<IAMCameraControl>& itf,
                                                       CameraControlProperty property)
    : itf_(itf), property_(property) {}

CCameraControlPropertyItem::CCameraControlPropertyItem(const CCameraControlPropertyItem& other)
    : CPropertyBase(other), itf_(other.itf_), property_(other.property_) {}

CCameraControlPropertyItem& CCameraControlPropertyItem::operator=(CCameraControlPropertyItem& other) {
  itf_ = other.itf_;  // smart_com adds the new reference before releasing the old one
  property_ = other.property_;
  return *this;
}

CCameraControlPropertyItem::~CCameraControlPropertyItem() = default;

bool CCameraControlPropertyItem::isSupported(smart_com<IAMCameraControl> itf, CameraControlProperty property) {
  LONG value = 0;
  LONG flags = 0;
  return itf->Get(property, &value, &flags) == S_OK;
}

CPropertyBase::tCategory CCameraControlPropertyItem::getCategoryID() const { return eCameraControl; }

long CCameraControlPropertyItem::getPropertyID() const { return property_; }

std::string CCameraControlPropertyItem::getPropertyName() const {
  static const char* const kNames[] = {"CameraControl_Pan",  "CameraControl_Tilt",     "CameraControl_Roll",
                                       "CameraControl_Zoom", "CameraControl_Exposure", "CameraControl_Iris",
                                       "CameraControl_Focus"};
  const long p = property_;
  return p >= 0 && p < static_cast<long>(std::size(kNames)) ? kNames[p] : "Unknown";
}

CCameraControlPropertyItem::Range CCameraControlPropertyItem::range(const char* message) const {
  Range r{};
  const HRESULT hr = itf_->GetRange(property_, &r.min, &r.max, &r.delta, &r.def, &r.flags);
  if (FAILED(hr)) throw COrvexException(message, hr, kReadError, __FILE__, __LINE__);
  return r;
}

void CCameraControlPropertyItem::get(LONG& value, LONG& flags, const char* message) const {
  const HRESULT hr = itf_->Get(property_, &value, &flags);
  if (FAILED(hr)) throw COrvexException(message, hr, kReadError, __FILE__, __LINE__);
}

void CCameraControlPropertyItem::set(LONG value, LONG flags, const char* message) {
  const HRESULT hr = itf_->Set(property_, value, flags);
  if (FAILED(hr)) throw COrvexException(message, hr, kWriteError, __FILE__, __LINE__);
}

void CCameraControlPropertyItem::getRange(long& min, long& max, long& delta, long& def, long& propFlags) const {
  const Range r = range("CCameraControlPropertyItem::getRange( ... ) : failed");
  min = r.min;
  max = r.max;
  delta = r.delta;
  def = r.def;
  propFlags = r.flags;
}

long CCameraControlPropertyItem::getMinVal() const {
  return range("CCameraControlPropertyItem::getMinVal() : failed").min;
}
long CCameraControlPropertyItem::getMaxVal() const {
  return range("CCameraControlPropertyItem::getMaxVal() : failed").max;
}
long CCameraControlPropertyItem::getDelta() const {
  return range("CCameraControlPropertyItem::getDelta() : failed").delta;
}
long CCameraControlPropertyItem::getDefault() const {
  return range("CCameraControlPropertyItem::getDefault() : failed").def;
}
long CCameraControlPropertyItem::getPropertyFlagAv() const {
  return range("CCameraControlPropertyItem::getPropertyFlagAv() : failed").flags;
}

long CCameraControlPropertyItem::getValue() const {
  LONG value = 0, flags = 0;
  get(value, flags, "CCameraControlPropertyItem::getValue() : failed");
  return value;
}

long CCameraControlPropertyItem::getFlags() const {
  LONG value = 0, flags = 0;
  get(value, flags, "CCameraControlPropertyItem::getFlags() : failed");
  return flags;
}

bool CCameraControlPropertyItem::isAutomatic() const {
  LONG value = 0, flags = 0;
  get(value, flags, "CCameraControlPropertyItem::isAutomatic() : failed");
  return (flags & CameraControl_Flags_Auto) != 0;
}

bool CCameraControlPropertyItem::isAutomaticAvailable() const {
  return (getPropertyFlagAv() & CameraControl_Flags_Auto) != 0;
}

void CCameraControlPropertyItem::setValue(long value) {
  const long flags = getFlags();
  set(static_cast<LONG>(value), static_cast<LONG>(flags), "CCameraControlPropertyItem::setValue(long) : failed");
}

void CCameraControlPropertyItem::setFlags(long flags) {
  const long value = getValue();
  set(static_cast<LONG>(value), static_cast<LONG>(flags), "CCameraControlPropertyItem::setFlags(long) : failed");
}

void CCameraControlPropertyItem::setManual(long value) {
  set(static_cast<LONG>(value), CameraControl_Flags_Manual, "CCameraControlPropertyItem::setManual( long ) : failed");
}

void CCameraControlPropertyItem::setAutomatic() {
  if (!isAutomaticAvailable() || isAutomatic()) return;
  set(static_cast<LONG>(getDefault()), CameraControl_Flags_Auto, "CCameraControlPropertyItem::setAutomatic() : failed");
}

}  // namespace Orvex
