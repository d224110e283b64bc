// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter mapper: which registered filters have pins that fit a request.
//
// It searches the mapper data of CLSID_LegacyAmFilterCategory and then of
// CLSID_VideoCompressorCategory (an entry with the same class in both counts once), and
// answers the best merit first, keeping registration order among equal merits.
#pragma once

#include <platform/comobject.h>
#include <platform/graph.h>
#include <platform/registry.h>

#include <optional>
#include <utility>
#include <vector>

namespace platform::detail {

// What one side (the inputs or the outputs) of a wanted filter must offer.
struct PinRequirement {
  bool needed = false;
  std::vector<std::pair<GUID, GUID>> types;  // empty: any type
  std::optional<REGPINMEDIUM> medium;
  std::optional<GUID> category;
};

struct MapperQuery {
  bool exactMatch = false;  // GUID_NULL is then a value like any other, not a wildcard
  DWORD minimumMerit = 0;
  PinRequirement input;
  bool render = false;  // the matching input pin must be one the filter renders
  PinRequirement output;
};

struct MatchedFilter {
  GUID category;
  CategoryEntry entry;
};

// The matching entries, best merit first.
std::vector<MatchedFilter> matchRegisteredFilters(const MapperQuery& query);

class FilterMapper final : public ComObject<IFilterMapper2> {
 public:
  // S_OK with an enumerator, which is empty when nothing matches. `flags` is not used.
  // E_POINTER for a null result, or for a null type array with a count above 0.
  HRESULT EnumMatchingFilters(IEnumMoniker** result, DWORD flags, BOOL exactMatch, DWORD minimumMerit, BOOL inputNeeded,
                              DWORD inputTypeCount, const GUID* inputTypes, const REGPINMEDIUM* inputMedium,
                              const CLSID* inputPinCategory, BOOL render, BOOL outputNeeded, DWORD outputTypeCount,
                              const GUID* outputTypes, const REGPINMEDIUM* outputMedium,
                              const CLSID* outputPinCategory) override;
};

}  // namespace platform::detail
