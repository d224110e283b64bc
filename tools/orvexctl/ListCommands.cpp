// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ListCommands.h"

#include "Categories.h"

#include <Orvex/Filter.h>
#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <platform/devenum.h>

#include <string>

namespace orvexctl {

namespace {

// The first line of an exception's message: what failed, without file and line.
std::string firstLine(const Orvex::COrvexException& e) {
  std::string text = e.what();
  return text.substr(0, text.find('\n'));
}

// One entry; a property the entry cannot give is shown as unreadable, the listing goes on.
void printEntry(std::ostream& out, std::size_t index, const Orvex::CFilterInfo& info) {
  using Orvex::strWCharToString;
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

int printCategory(std::ostream& out, const GUID& category, const char* emptyText) {
  smart_ptr<std::vector<Orvex::CFilterInfo>> list = Orvex::CFilter::getAvailableFilters(category);
  if (list->empty()) {
    out << emptyText << "\n";
    return 0;
  }
  for (std::size_t i = 0; i < list->size(); ++i) printEntry(out, i, (*list)[i]);
  return 0;
}

}  // namespace

int listDevices(std::ostream& out) {
  return printCategory(out, CLSID_VideoInputDeviceCategory, "No capture devices found.");
}

int listFilters(std::ostream& out, const GUID& category) {
  out << describeCategory(category) << ":\n";
  return printCategory(out, category, "  (none registered)");
}

int listMainCategories(std::ostream& out) {
  bool first = true;
  for (const CategoryName& c : categoryNames()) {
    if (!c.main) continue;
    if (!first) out << "\n";
    first = false;
    listFilters(out, c.id);
  }
  return 0;
}

}  // namespace orvexctl
