// SPDX-License-Identifier: LGPL-2.1-or-later
#include "graph/manager/FilterMapper.h"

#include "com/MonikerEnumerator.h"
#include "graph/GraphClasses.h"

#include <platform/boundary.h>
#include <platform/devenum.h>

#include <algorithm>
#include <new>

namespace platform::detail {

namespace {

// Narrows registered filters to those a query wants, in nested steps: filterMatches checks merit,
// then asks for each wanted side whether a single pin meets the whole requirement.
// matchRegisteredFilters runs that over two categories and sorts the survivors; graph building
// calls it directly. EnumMatchingFilters builds the same query from raw COM arguments and wraps
// each match in a moniker. The matching helpers keep no state and depend on their arguments alone.
bool guidMatches(REFGUID registered, REFGUID wanted, bool exact) {
  if (exact) return registered == wanted;
  return registered == GUID_NULL || wanted == GUID_NULL || registered == wanted;
}

// Major and subtype must match within the same registered pair and the same wanted pair. A pin
// registered as (Video, GUID_NULL) fits a wanted (Video, YUY2) through the wildcard when `exact`
// is false, and fails when it is true.
bool typeMatches(const RegisteredPin& pin, const std::vector<std::pair<GUID, GUID>>& wanted, bool exact) {
  if (wanted.empty()) return true;
  // A pin that registered no types promises none: only a request without types finds it.
  for (const auto& [major, sub] : pin.mediaTypes) {
    for (const auto& [wantedMajor, wantedSub] : wanted) {
      if (guidMatches(major, wantedMajor, exact) && guidMatches(sub, wantedSub, exact)) return true;
    }
  }
  return false;
}

// Wildcards do not apply here: a requested medium must agree in all three fields, whatever
// exactMatch says. A pin without mediums passes only when none is requested.
bool mediumMatches(const RegisteredPin& pin, const std::optional<REGPINMEDIUM>& wanted) {
  if (!wanted) return true;
  return std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const REGPINMEDIUM& m) {
    return m.clsMedium == wanted->clsMedium && m.dw1 == wanted->dw1 && m.dw2 == wanted->dw2;
  });
}

bool pinMatches(const RegisteredPin& pin, bool output, const PinRequirement& req, bool exact, bool mustRender) {
  if (pin.output != output) return false;
  if (mustRender && !pin.rendered) return false;
  if (req.category && pin.category != *req.category) return false;
  return mediumMatches(pin, req.medium) && typeMatches(pin, req.types, exact);
}

// One pin has to satisfy everything. Two pins that each meet half of the requirement do not add up
// to a match, and a filter with no pins never matches.
bool sideMatches(const FilterData& data, bool output, const PinRequirement& req, bool exact, bool mustRender) {
  return std::any_of(data.pins.begin(), data.pins.end(),
                     [&](const RegisteredPin& pin) { return pinMatches(pin, output, req, exact, mustRender); });
}

bool filterMatches(const FilterData& data, const MapperQuery& q) {
  // The minimum is inclusive, so a caller that wants to shut out a merit value must pass that
  // value plus one.
  if (data.merit < q.minimumMerit) return false;
  // Asking for a rendering filter asks for an input it renders.
  if ((q.input.needed || q.render) && !sideMatches(data, false, q.input, q.exactMatch, q.render)) return false;
  if (q.output.needed && !sideMatches(data, true, q.output, q.exactMatch, false)) return false;
  return true;
}

PinRequirement requirement(BOOL needed, DWORD typeCount, const GUID* types, const REGPINMEDIUM* medium,
                           const CLSID* category) {
  PinRequirement req;
  req.needed = needed != FALSE;
  // typeCount counts pairs, not GUIDs: a count of 2 reads types[0] to types[3], and the second
  // pair is types[2] with types[3].
  for (std::size_t i = 0; i < typeCount; ++i) req.types.emplace_back(types[2 * i], types[2 * i + 1]);
  if (medium != nullptr) req.medium = *medium;
  if (category != nullptr) req.category = *category;
  return req;
}

}  // namespace

std::vector<MatchedFilter> matchRegisteredFilters(const MapperQuery& query) {
  std::vector<MatchedFilter> matches;
  std::vector<CLSID> seen;
  for (const GUID& category : {CLSID_LegacyAmFilterCategory, CLSID_VideoCompressorCategory}) {
    for (CategoryEntry& entry : categoryEntries(category)) {
      if (entry.clsid != GUID_NULL) {
        // The class is noted before the query is tested, so a later entry of the same class is
        // skipped even when the first one did not match. Entries with a GUID_NULL class cannot be
        // told apart this way and are all tested.
        if (std::find(seen.begin(), seen.end(), entry.clsid) != seen.end()) continue;
        seen.push_back(entry.clsid);
      }
      if (filterMatches(entry.filterData, query)) matches.push_back({category, std::move(entry)});
    }
  }
  // The sort must be stable to keep registration order among equals: merits 5, 8, 5 come out as 8,
  // then the first 5, then the second.
  std::stable_sort(matches.begin(), matches.end(), [](const MatchedFilter& a, const MatchedFilter& b) {
    return a.entry.filterData.merit > b.entry.filterData.merit;
  });
  return matches;
}

HRESULT FilterMapper::EnumMatchingFilters(IEnumMoniker** result, DWORD /*flags*/, BOOL exactMatch, DWORD minimumMerit,
                                          BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                          const REGPINMEDIUM* inputMedium, const CLSID* inputPinCategory, BOOL render,
                                          BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                                          const REGPINMEDIUM* outputMedium, const CLSID* outputPinCategory) try {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  // Checked before requirement() indexes the arrays. A null array with a count of 0 is fine, since
  // its loop then never runs.
  if ((inputTypeCount > 0 && inputTypes == nullptr) || (outputTypeCount > 0 && outputTypes == nullptr))
    return E_POINTER;
  MapperQuery query;
  query.exactMatch = exactMatch != FALSE;
  query.minimumMerit = minimumMerit;
  query.input = requirement(inputNeeded, inputTypeCount, inputTypes, inputMedium, inputPinCategory);
  query.render = render != FALSE;
  query.output = requirement(outputNeeded, outputTypeCount, outputTypes, outputMedium, outputPinCategory);
  MonikerEnumerator::Monikers monikers;
  for (const MatchedFilter& match : matchRegisteredFilters(query)) {
    ComPtr<IMoniker> moniker;
    // One moniker that cannot be made fails the whole call; *result is still null then, and the
    // monikers made so far are released with the vector.
    if (HRESULT hr = createEntryMoniker(match.category, match.entry, moniker.put()); FAILED(hr)) return hr;
    monikers.push_back(std::move(moniker));
  }
  *result = makeComObject<MonikerEnumerator>(std::move(monikers)).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

}  // namespace platform::detail

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::detail::filterMapperClass() {
  return {CLSID_FilterMapper2, L"Filter Mapper", engineFactory<FilterMapper>(), nullptr, {}};
}
