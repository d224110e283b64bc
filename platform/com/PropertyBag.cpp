// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com/PropertyBag.h"

#include <platform/boundary.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform::detail {

namespace {

// A whole decimal number with an optional sign, nothing else (no spaces, no hex).
std::optional<std::int32_t> parseNumber(const std::wstring& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  // Empty text and a lone sign end here, as neither has a digit.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    value = value * 10 + (text[i] - L'0');
    // Checking after each digit keeps `value` far from overflowing 64 bits, however long the text.
    // One above the maximum passes for now, because 2147483648 is valid after a minus sign.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Catches 2147483648 without a minus; -2147483648 gets through.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

HRESULT storeText(VARIANT* var, const std::wstring& text) {
  // The copy is made before `var` is touched, so running out of memory leaves it unchanged. The
  // explicit length also keeps any NUL inside the text.
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  var->vt = VT_BSTR;
  var->bstrVal = copy;
  return S_OK;
}

HRESULT storeNumber(VARIANT* var, std::int32_t number) {
  var->vt = VT_I4;
  var->lVal = number;
  return S_OK;
}

}  // namespace

// The properties are const from here on, so Read needs no lock.
PropertyBag::PropertyBag(Properties properties) : properties_(std::move(properties)) {}

HRESULT PropertyBag::Read(LPCOLESTR name, VARIANT* var, IErrorLog* /*errorLog*/) try {
  if (name == nullptr || var == nullptr) return E_POINTER;
  // The name must match exactly, including case.
  auto it = properties_.find(name);
  if (it == properties_.end()) return E_INVALIDARG;
  const PropertyValue& value = it->second;

  // On entry `vt` is the type the caller asks for; the value beside it is not read.
  switch (var->vt) {
    case VT_EMPTY:
      if (auto* text = std::get_if<std::wstring>(&value)) return storeText(var, *text);
      return storeNumber(var, std::get<std::int32_t>(value));
    case VT_BSTR:
      if (auto* text = std::get_if<std::wstring>(&value)) return storeText(var, *text);
      return storeText(var, std::to_wstring(std::get<std::int32_t>(value)));
    case VT_I4:
      if (auto* number = std::get_if<std::int32_t>(&value)) return storeNumber(var, *number);
      // Stored text "42" is returned as the number 42, while " 42" and "0x2A" end in a type
      // mismatch.
      if (auto parsed = parseNumber(std::get<std::wstring>(value))) return storeNumber(var, *parsed);
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}
ORVEX_CATCH_HRESULT

HRESULT PropertyBag::Write(LPCOLESTR /*name*/, VARIANT* /*var*/) { return E_ACCESSDENIED; }

}  // namespace platform::detail
