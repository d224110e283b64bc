// SPDX-License-Identifier: LGPL-2.1-or-later
// The read-only property bag a category entry's moniker binds to.
#pragma once

#include <platform/comobject.h>
#include <platform/registry.h>

#include <map>
#include <string>

namespace platform::detail {

class PropertyBag : public ComObject<IPropertyBag> {
 public:
  using Properties = std::map<std::wstring, PropertyValue>;

  explicit PropertyBag(Properties properties);

  // VT_EMPTY gets the stored type; VT_BSTR gets text (numbers in decimal); VT_I4 gets a
  // number (text only when it is a whole decimal number in range). Other types, and text
  // that is not a number, give DISP_E_TYPEMISMATCH. On failure `var` is left unchanged.
  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog* errorLog) override;
  HRESULT Write(LPCOLESTR name, VARIANT* var) override;  // E_ACCESSDENIED: entries are read-only

 private:
  const Properties properties_;
};

}  // namespace platform::detail
