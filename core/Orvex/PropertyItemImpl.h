// SPDX-License-Identifier: LGPL-2.1-or-later
// CPropertyItemImpl: the logic shared by the two device property item classes
// (CVideoProcAmpPropertyItem, CCameraControlPropertyItem), written once for both.
#pragma once

#include <platform/export.h>

#include <Orvex/PropertyBase.h>
#include <Orvex/smart_com.h>

#include <platform/types.h>

#include <cstddef>

ORVEX_PUBLIC_BEGIN
namespace Orvex {

// The operations that have a message of their own, as indexes into PropertyFamilyTexts.
enum class PropertyOperation {
  eGetRange,
  eGetMinVal,
  eGetMaxVal,
  eGetDelta,
  eGetDefault,
  eGetPropertyFlagAv,
  eGetValue,
  eGetFlags,
  eIsAutomatic,
  eSetValue,
  eSetFlags,
  eSetAutomatic,
  eSetManual,
  eCount
};

// What one family of properties says and numbers; each family's own .cpp file defines it.
struct PropertyFamilyTexts {
  CPropertyBase::tCategory category;
  unsigned int readError;   // error number of the reading operations
  unsigned int writeError;  // error number of the writing operations
  LONG autoFlag;
  LONG manualFlag;
  const char* const* names;  // by property number
  std::size_t nameCount;
  const char* messages[static_cast<std::size_t>(PropertyOperation::eCount)];
};

// One property of a device behind the family's interface. `Family` names the interface
// (Family::Interface), the property number type (Family::Property), the texts
// (Family::texts) and the throw (Family::fail, in the family's own source file, so that the
// exception names it). Every operation calls the device at once; composite operations call
// the others through the virtual table. Failures throw COrvexException with the failing
// result code and the family's error number.
template <class Family>
class CPropertyItemImpl : public CPropertyBase {
 public:
  using Interface = typename Family::Interface;
  using Property = typename Family::Property;

  ~CPropertyItemImpl() override;

  tCategory getCategoryID() const override;
  long getPropertyID() const override;
  // The enumerator's name; "Unknown" outside the family's table.
  std::string getPropertyName() const override;
  void getRange(long& min, long& max, long& delta, long& def, long& propFlags) const override;
  long getMinVal() const override;
  long getMaxVal() const override;
  long getDelta() const override;
  long getDefault() const override;
  long getPropertyFlagAv() const override;
  void setAutomatic() override;
  using CPropertyBase::setManual;
  void setManual(long value) override;
  bool isAutomatic() const override;
  bool isAutomaticAvailable() const override;
  long getValue() const override;
  void setValue(long value) override;
  void setFlags(long flags) override;
  long getFlags() const override;

 protected:
  CPropertyItemImpl(const smart_com<Interface>& itf, Property property);
  CPropertyItemImpl(const CPropertyItemImpl& other);
  // Shares the other item's interface (taken before the old one is released) and number.
  void assign(const CPropertyItemImpl& other);
  // True only when Get answers exactly S_OK.
  static bool isSupported(smart_com<Interface> itf, Property property);

 private:
  struct Range {
    LONG min, max, delta, def, flags;
  };
  Range range(PropertyOperation operation) const;
  void get(LONG& value, LONG& flags, PropertyOperation operation) const;
  void set(LONG value, LONG flags, PropertyOperation operation);

  smart_com<Interface> itf_;
  Property property_;
};

}  // namespace Orvex
ORVEX_PUBLIC_END
