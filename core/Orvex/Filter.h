// CFilter: the library's wrapper of one platform filter.
//
// This release offers the listing of registered filters; the wrapper operations themselves
// (creation, pins, graph membership, run control) follow with the filter-graph classes.
#pragma once

#include <Orvex/FilterInfo.h>
#include <Orvex/smart_ptr.h>

#include <platform/guid.h>

#include <vector>

namespace Orvex {

class CFilter {
 public:
  // All registered entries of `category`, in the platform's enumeration order (not sorted,
  // duplicates kept). An empty or unknown category gives an empty list. Throws
  // COrvexException error 30 when the system device enumerator or the category's enumerator
  // cannot be had. Each call enumerates afresh (device providers are asked again).
  static smart_ptr<std::vector<CFilterInfo>> getAvailableFilters(const CLSID& category);
};

}  // namespace Orvex
