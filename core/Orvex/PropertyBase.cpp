// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/PropertyBase.h>

#include <Orvex/OrvexException.h>

namespace Orvex {

CPropertyBase::CPropertyBase() = default;
// The base has no fields, so copying does nothing here; a derived class must copy its own state.
CPropertyBase::CPropertyBase(const CPropertyBase& /*other*/) {}
CPropertyBase& CPropertyBase::operator=(const CPropertyBase& /*other*/) { return *this; }
CPropertyBase::~CPropertyBase() = default;

void CPropertyBase::setManual() {
  try {
    // Reading the default and writing it can each throw, and either failure leads to the minimum
    // below.
    setManual(getDefault());
  } catch (const COrvexException&) {
    setManual(getMinVal());
  }
}

}  // namespace Orvex
