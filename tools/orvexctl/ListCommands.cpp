// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ListCommands.h"

#include "Categories.h"

#include <Orvex/Filter.h>
#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <platform/devenum.h>
#include <platform/storage.h>

#include <string>

namespace orvexctl {

namespace {

// The first line of an exception's message: what failed, without file and line.
std::string firstLine(const Orvex::COrvexException& e) {
  std::string text = e.what();
  // A message without a line break is returned whole, since find then gives npos and substr takes
  // everything.
  return text.substr(0, text.find('\n'));
}

// One entry; a property the entry cannot give is shown as unreadable, the listing goes on.
void printEntry(std::ostream& out, std::size_t index, const Orvex::CFilterInfo& info) {
  using Orvex::strWCharToString;
  // Each getter is passed as a callable so that it runs inside this try block; passed as a value,
  // it would throw before `field` was entered and end the listing.
  auto field = [](auto&& read) -> std::string {
    try {
      return read();
    } catch (const Orvex::COrvexException& e) {
      return "(unreadable: " + firstLine(e) + ")";
    }
  };
  out << index << "  " << field([&] { return strWCharToString(info.getFriendlyName()); }) << "\n";
  out << "   display name: " << field([&] { return strWCharToString(info.getDisplayName()); }) << "\n";
  out << "   CLSID:        " << field([&] { return strWCharToString(Orvex::strGUID(info.getCLSID())); }) << "\n";
}

// A property of the entry's bag as text; empty when it has none.
std::string bagText(const Orvex::CFilterInfo& info, const wchar_t* name) {
  smart_com<IMoniker> moniker = info.get();
  smart_com<IPropertyBag> bag;
  // The order matters: the moniker is tested before it is used, and the bag only after the bind. A
  // failure here looks to the caller just like a missing property.
  if (moniker.isNull() || FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid())) ||
      bag.isNull())
    return {};
  VARIANT v;
  // Marks the variant as empty, so VariantClear below is valid even when Read fails and stores
  // nothing.
  VariantInit(&v);
  std::string text;
  // Only string properties are given as text; one of another type, such as a number, comes back
  // empty.
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal != nullptr)
    text = Orvex::strWCharToString(v.bstrVal);
  // Frees the string the variant holds, which is why the text is taken from it first.
  VariantClear(&v);
  return text;
}

// A capture device: the entry, then the source family, its device path and serial number.
void printDevice(std::ostream& out, std::size_t index, const Orvex::CFilterInfo& info) {
  printEntry(out, index, info);
  std::wstring display;
  try {
    // If this throws, `display` stays empty, fails the prefix test and leaves the family at
    // "other"; printEntry has already shown the name as unreadable.
    display = info.getDisplayName();
  } catch (const Orvex::COrvexException&) {
  }
  const std::wstring prefix = L"@device:";
  std::string family = "other";
  // rfind from position 0 can match only at the start, which makes this a "starts with" test.
  if (display.rfind(prefix, 0) == 0) {
    const std::wstring rest = display.substr(prefix.size());
    // The family runs up to the next colon: "@device:abc:xyz" gives "abc", and "@device:abc" gives
    // "abc" too because npos takes the rest.
    family = Orvex::strWCharToString(rest.substr(0, rest.find(L':')));
  }
  out << "   family:       " << family << "\n";
  const std::string path = bagText(info, L"DevicePath");
  if (!path.empty()) out << "   device path:  " << path << "\n";
  const std::string vendor = bagText(info, L"Vendor");
  if (!vendor.empty()) out << "   vendor:       " << vendor << "\n";
  const std::string model = bagText(info, L"Model");
  if (!model.empty()) out << "   model:        " << model << "\n";
  const std::string serial = bagText(info, L"SerialNumber");
  // Unlike the properties above, the serial line is printed even when there is no value.
  out << "   serial:       " << (serial.empty() ? "(none)" : serial) << "\n";
}

int printCategory(std::ostream& out, const GUID& category, const char* emptyText) {
  smart_ptr<std::vector<Orvex::CFilterInfo>> list = Orvex::CFilter::getAvailableFilters(category);
  if (list->empty()) {
    out << emptyText << "\n";
    // An empty category is a valid answer, not a failure, so the exit code stays 0.
    return 0;
  }
  for (std::size_t i = 0; i < list->size(); ++i) printEntry(out, i, (*list)[i]);
  return 0;
}

}  // namespace

int listDevices(std::ostream& out) {
  smart_ptr<std::vector<Orvex::CFilterInfo>> list = Orvex::CFilter::getAvailableFilters(CLSID_VideoInputDeviceCategory);
  if (list->empty()) {
    out << "No capture devices found.\n";
    return 0;
  }
  for (std::size_t i = 0; i < list->size(); ++i) printDevice(out, i, (*list)[i]);
  return 0;
}

int listFilters(std::ostream& out, const GUID& category) {
  // The heading goes out before the category is enumerated, so it is there even if the enumeration
  // throws.
  out << describeCategory(category) << ":\n";
  return printCategory(out, category, "  (none registered)");
}

int listMainCategories(std::ostream& out) {
  bool first = true;
  for (const CategoryName& c : categoryNames()) {
    if (!c.main) continue;
    // `first` changes only for categories that are printed, so skipped ones leave no stray blank
    // lines.
    if (!first) out << "\n";
    first = false;
    listFilters(out, c.id);
  }
  return 0;
}

}  // namespace orvexctl
