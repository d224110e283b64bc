// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FilterInfo.h>

#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <platform/com.h>

namespace Orvex {

namespace {

// Reads a text property of the entry's property bag; `operation` and `readText` word the errors.
std::wstring readTextProperty(IMoniker* moniker, const wchar_t* name, const std::string& operation,
                              const std::string& readText) {
  // Each call binds the moniker to a new property bag, so the value reflects the registry entry at
  // that moment.
  smart_com<IPropertyBag> bag;
  // A null moniker becomes E_POINTER here, so an empty descriptor takes the same throwing path as
  // a failed bind.
  HRESULT hr =
      moniker != nullptr ? moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()) : E_POINTER;
  // A successful bind that yields no bag also counts as a failure. E_NOINTERFACE then replaces hr,
  // which would otherwise put a success code into the exception.
  if (FAILED(hr) || bag.isNull()) {
    throw COrvexException(operation + " : BindToStorage failed", FAILED(hr) ? hr : E_NOINTERFACE, 0, __FILE__,
                          __LINE__);
  }
  VARIANT var;
  VariantInit(&var);
  // IPropertyBag::Read takes the incoming vt as the type the caller wants, so it is set to a
  // string before the call.
  var.vt = VT_BSTR;
  hr = bag->Read(name, &var, nullptr);
  if (FAILED(hr)) throw COrvexException(operation + " : " + readText + " failed", hr, 0, __FILE__, __LINE__);
  // The text must be copied before VariantClear, which frees the BSTR. A value of another type, or
  // a null string, gives empty text and not an error.
  std::wstring value = var.vt == VT_BSTR && var.bstrVal != nullptr ? std::wstring(var.bstrVal) : std::wstring();
  VariantClear(&var);
  return value;
}

}  // namespace

CFilterInfo::CFilterInfo() = default;

CFilterInfo::CFilterInfo(const smart_com<IMoniker>& moniker) : moniker_(moniker) {}

CFilterInfo::CFilterInfo(const CFilterInfo& other) = default;

CFilterInfo& CFilterInfo::operator=(const CFilterInfo& other) = default;

CFilterInfo::~CFilterInfo() = default;

std::wstring CFilterInfo::getDisplayName() const {
  platform::TaskMemory<OLECHAR> name;
  HRESULT hr = moniker_ ? moniker_->GetDisplayName(nullptr, nullptr, name.put()) : E_POINTER;
  if (FAILED(hr))
    throw COrvexException("CFilterInfo::getDisplayName() : GetDisplayName failed", hr, 0, __FILE__, __LINE__);
  return name.get() != nullptr ? std::wstring(name.get()) : std::wstring();
}

std::wstring CFilterInfo::getFriendlyName() const {
  return readTextProperty(moniker_.get(), L"FriendlyName", "CFilterInfo::getFriendlyName()",
                          "Read(L\"FriendlyName\", &var, NULL)");
}

GUID CFilterInfo::getCLSID() const {
  std::wstring text =
      readTextProperty(moniker_.get(), L"CLSID", "CFilterInfo::getCLSID()", "Read(L\"CLSID\", &var, NULL)");
  GUID id = GUID_NULL;
  HRESULT hr = CLSIDFromString(text.c_str(), &id);
  if (FAILED(hr)) {
    throw COrvexException("CFilterInfo::getCLSID() : CLSIDFromString( var.bstrVal, &tmpCLSID ) failed", hr, 0, __FILE__,
                          __LINE__);
  }
  return id;
}

smart_com<IMoniker> CFilterInfo::get() const { return moniker_; }

bool CFilterInfo::operator==(const CFilterInfo& other) const {
  std::wstring theirs = other.getDisplayName();
  // Two empty descriptors do not compare equal: reading either name throws with E_POINTER.
  return getDisplayName() == theirs;
}

bool CFilterInfo::operator<(const CFilterInfo& other) const {
  std::wstring theirs = other.getDisplayName();
  return getDisplayName() < theirs;
}

// This overload matches the friendly name, not the display name, so two entries that differ under
// the other == can both match one string.
bool CFilterInfo::operator==(const std::string& name) const { return getFriendlyName() == strStringToWChar(name); }

}  // namespace Orvex
