// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/PropertyItemImpl.h>

#include <Orvex/CameraControlPropertyItem.h>
#include <Orvex/VideoProcAmpPropertyItem.h>

namespace Orvex {

namespace {

// The enumerator's value is the index, so every messages table must keep the order of
// PropertyOperation; eCount lies one past the end and must not be passed.
const char* textOf(const PropertyFamilyTexts& texts, PropertyOperation operation) {
  return texts.messages[static_cast<std::size_t>(operation)];
}

}  // namespace

// Makes no device call, so an unsupported property shows up at the first read or write unless the
// caller asks isSupported beforehand, as getProperties does.
template <class Family>
CPropertyItemImpl<Family>::CPropertyItemImpl(const smart_com<Interface>& itf, Property property)
    : itf_(itf), property_(property) {}

template <class Family>
CPropertyItemImpl<Family>::CPropertyItemImpl(const CPropertyItemImpl& other)
    : CPropertyBase(other), itf_(other.itf_), property_(other.property_) {}

template <class Family>
void CPropertyItemImpl<Family>::assign(const CPropertyItemImpl& other) {
  itf_ = other.itf_;  // smart_com adds the new reference before releasing the old one
  property_ = other.property_;
}

template <class Family>
CPropertyItemImpl<Family>::~CPropertyItemImpl() = default;

template <class Family>
bool CPropertyItemImpl<Family>::isSupported(smart_com<Interface> itf, Property property) {
  LONG value = 0;
  LONG flags = 0;
  // A success code other than S_OK, such as S_FALSE, counts as unsupported too, and a failure
  // gives false rather than an exception.
  return itf->Get(property, &value, &flags) == S_OK;
}

template <class Family>
CPropertyBase::tCategory CPropertyItemImpl<Family>::getCategoryID() const {
  return Family::texts.category;
}

template <class Family>
long CPropertyItemImpl<Family>::getPropertyID() const {
  return property_;
}

template <class Family>
std::string CPropertyItemImpl<Family>::getPropertyName() const {
  const long p = property_;
  const PropertyFamilyTexts& t = Family::texts;
  // A number equal to nameCount is already outside: with ten names, 9 is the last one looked up
  // and 10 gives "Unknown", as does a negative number.
  return p >= 0 && p < static_cast<long>(t.nameCount) ? t.names[p] : "Unknown";
}

// GetRange delivers all five numbers at once, so each single getter makes this full call and keeps
// one field. The operation does not change the call; it picks the message used on failure.
template <class Family>
typename CPropertyItemImpl<Family>::Range CPropertyItemImpl<Family>::range(PropertyOperation operation) const {
  Range r{};
  const HRESULT hr = itf_->GetRange(property_, &r.min, &r.max, &r.delta, &r.def, &r.flags);
  const PropertyFamilyTexts& t = Family::texts;
  // fail throws, so r goes back to the caller only after a successful call.
  if (FAILED(hr)) Family::fail(textOf(t, operation), hr, t.readError);
  return r;
}

template <class Family>
void CPropertyItemImpl<Family>::get(LONG& value, LONG& flags, PropertyOperation operation) const {
  const HRESULT hr = itf_->Get(property_, &value, &flags);
  const PropertyFamilyTexts& t = Family::texts;
  // Tests for failure codes, so S_FALSE passes here although isSupported would turn it down.
  if (FAILED(hr)) Family::fail(textOf(t, operation), hr, t.readError);
}

template <class Family>
void CPropertyItemImpl<Family>::set(LONG value, LONG flags, PropertyOperation operation) {
  // The value goes to the device as given, with no check against the range; a refusal comes back
  // as the writing error.
  const HRESULT hr = itf_->Set(property_, value, flags);
  const PropertyFamilyTexts& t = Family::texts;
  if (FAILED(hr)) Family::fail(textOf(t, operation), hr, t.writeError);
}

template <class Family>
void CPropertyItemImpl<Family>::getRange(long& min, long& max, long& delta, long& def, long& propFlags) const {
  // One call fills all five results, while the single getters would ask the device five times; on
  // failure the caller's variables stay unchanged.
  const Range r = range(PropertyOperation::eGetRange);
  min = r.min;
  max = r.max;
  delta = r.delta;
  def = r.def;
  propFlags = r.flags;
}

template <class Family>
long CPropertyItemImpl<Family>::getMinVal() const {
  return range(PropertyOperation::eGetMinVal).min;
}

template <class Family>
long CPropertyItemImpl<Family>::getMaxVal() const {
  return range(PropertyOperation::eGetMaxVal).max;
}

template <class Family>
long CPropertyItemImpl<Family>::getDelta() const {
  return range(PropertyOperation::eGetDelta).delta;
}

template <class Family>
long CPropertyItemImpl<Family>::getDefault() const {
  return range(PropertyOperation::eGetDefault).def;
}

template <class Family>
long CPropertyItemImpl<Family>::getPropertyFlagAv() const {
  return range(PropertyOperation::eGetPropertyFlagAv).flags;
}

template <class Family>
long CPropertyItemImpl<Family>::getValue() const {
  LONG value = 0, flags = 0;
  get(value, flags, PropertyOperation::eGetValue);
  return value;
}

template <class Family>
long CPropertyItemImpl<Family>::getFlags() const {
  LONG value = 0, flags = 0;
  get(value, flags, PropertyOperation::eGetFlags);
  return flags;
}

template <class Family>
bool CPropertyItemImpl<Family>::isAutomatic() const {
  LONG value = 0, flags = 0;
  get(value, flags, PropertyOperation::eIsAutomatic);
  // Tests one bit and ignores the others: with automatic as 1 and manual as 2, flags of 3 give
  // true and flags of 2 give false.
  return (flags & Family::texts.autoFlag) != 0;
}

template <class Family>
bool CPropertyItemImpl<Family>::isAutomaticAvailable() const {
  // Looks at the flags the property supports, from GetRange, not at the mode now set, which
  // isAutomatic reads through Get.
  return (getPropertyFlagAv() & Family::texts.autoFlag) != 0;
}

template <class Family>
void CPropertyItemImpl<Family>::setValue(long value) {
  // Set writes value and flags together, so the present flags must be read first. If that read
  // fails, it throws with the reading error number and nothing is written.
  const long flags = getFlags();
  set(static_cast<LONG>(value), static_cast<LONG>(flags), PropertyOperation::eSetValue);
}

template <class Family>
void CPropertyItemImpl<Family>::setFlags(long flags) {
  // The mirror of setValue: the present value is read so that the joint write does not change it.
  const long value = getValue();
  set(static_cast<LONG>(value), static_cast<LONG>(flags), PropertyOperation::eSetFlags);
}

// Needs no read first, since both parts of the write are known; the overload without arguments in
// CPropertyBase arrives here through the virtual call.
template <class Family>
void CPropertyItemImpl<Family>::setManual(long value) {
  set(static_cast<LONG>(value), Family::texts.manualFlag, PropertyOperation::eSetManual);
}

template <class Family>
void CPropertyItemImpl<Family>::setAutomatic() {
  // Support is asked first, so a property without automatic mode costs one GetRange call and no
  // Get.
  if (!isAutomaticAvailable() || isAutomatic()) return;
  set(static_cast<LONG>(getDefault()), Family::texts.autoFlag, PropertyOperation::eSetAutomatic);
}

// The member bodies exist in this source file alone, so a further family needs its own
// instantiation here, with its header included above.
template class CPropertyItemImpl<VideoProcAmpFamily>;
template class CPropertyItemImpl<CameraControlFamily>;

}  // namespace Orvex
