// SPDX-License-Identifier: LGPL-2.1-or-later
// Names of the filter categories the command line accepts.
#pragma once

#include <platform/guid.h>

#include <optional>
#include <string>
#include <vector>

namespace orvexctl {

struct CategoryName {
  const char* name;         // what the user types: "video-input"
  const char* description;  // what the listing prints: "Video capture sources"
  GUID id;
  bool main;  // listed by "filters" without an argument
};

// Every named category, in listing order.
const std::vector<CategoryName>& categoryNames();

// A category by name or by its GUID in registry form ("{...}"); empty when neither.
std::optional<GUID> parseCategory(const std::string& text);

// The description of a known category, or the GUID text.
std::string describeCategory(const GUID& id);

}  // namespace orvexctl
