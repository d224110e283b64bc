// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter mapper: which registered filters fit a request, and in which order.
#include "Support.h"

#include <platform/devenum.h>
#include <platform/registry.h>

#include <map>
#include <vector>

namespace {

using gm_test::uniqueGuid;
using platform::CategoryEntry;
using platform::ComPtr;
using platform::FilterData;
using platform::RegisteredPin;

// Registers a fixed set of made-up filters, asks the mapper for matches through
// EnumMatchingFilters and compares the order of the answer. The fixture enters the filters in two
// categories before a test and takes them out afterwards. Each entry is remembered by display
// name, and match() turns the returned monikers back into labels through that map, dropping
// entries it did not register. Fresh GUIDs for subtypes, classes, medium and pin category keep the
// expected lists independent of whatever else is registered in the process.
RegisteredPin pin(bool output, std::vector<std::pair<GUID, GUID>> types) {
  RegisteredPin p;
  p.output = output;
  p.mediaTypes = std::move(types);
  return p;
}

// The arguments of one EnumMatchingFilters call. The defaults ask for no particular pin, type or
// merit, so a case names just what it restricts. Designated initializers have to follow the order
// of declaration, so moving a member here breaks the cases that use it.
struct Query {
  BOOL exact = FALSE;
  DWORD merit = 0;
  BOOL inputNeeded = FALSE;
  std::vector<GUID> inputTypes{};  // pairs: major, sub, major, sub ...
  const REGPINMEDIUM* inputMedium = nullptr;
  const GUID* inputCategory = nullptr;
  BOOL render = FALSE;
  BOOL outputNeeded = FALSE;
  std::vector<GUID> outputTypes{};
};

class MapperTest : public ::testing::Test {
 protected:
  // The order of the add() calls matters: entries of equal merit are expected in registration
  // order, so swapping two MERIT_NORMAL lines changes the lists in the table below.
  void SetUp() override {
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper_.putVoid()),
        S_OK);
    // The one input pin with a medium and a pin category, so a query for either singles out
    // medium_cat. Its subtype subC_ keeps it out of the answers for subA_.
    RegisteredPin mediumPin = pin(false, {{MEDIATYPE_Video, subC_}});
    mediumPin.mediums.push_back(medium_);
    mediumPin.category = category_;
    // This pin sets the rendered flag and its entry has no output pin. It therefore answers the
    // render query and drops out wherever an output is needed.
    RegisteredPin rendered = pin(false, {{MEDIATYPE_Video, subA_}});
    rendered.rendered = true;

    // Shares its class with the "conv_ab again" entry below. That second label is in none of the
    // expected lists, so an answer with both entries, or with the other one, fails.
    add(CLSID_LegacyAmFilterCategory, L"conv_ab", MERIT_NORMAL,
        {pin(false, {{MEDIATYPE_Video, subA_}}), pin(true, {{MEDIATYPE_Video, subB_}})}, duplicatedClass_);
    add(CLSID_LegacyAmFilterCategory, L"pref_ab", MERIT_PREFERRED,
        {pin(false, {{MEDIATYPE_Video, subA_}}), pin(true, {{MEDIATYPE_Video, subB_}})});
    // Both GUIDs of the input are wildcards, so this entry fits any requested input type unless
    // the match is exact or asks for a medium or pin category, which it does not have.
    add(CLSID_LegacyAmFilterCategory, L"wild", MERIT_NORMAL,
        {pin(false, {{GUID_NULL, GUID_NULL}}), pin(true, {{MEDIATYPE_Video, subB_}})});
    add(CLSID_LegacyAmFilterCategory, L"never", MERIT_DO_NOT_USE,
        {pin(false, {{MEDIATYPE_Video, subA_}}), pin(true, {{MEDIATYPE_Video, subB_}})});
    add(CLSID_LegacyAmFilterCategory, L"render_a", MERIT_NORMAL, {rendered});
    add(CLSID_LegacyAmFilterCategory, L"medium_cat", MERIT_UNLIKELY,
        {mediumPin, pin(true, {{MEDIATYPE_Video, subD_}})});
    // Here the subtype alone is a wildcard: the entry fits any video input, but not an exact
    // request for a concrete subtype.
    add(CLSID_LegacyAmFilterCategory, L"sub_wild", MERIT_NORMAL,
        {pin(false, {{MEDIATYPE_Video, GUID_NULL}}), pin(true, {{MEDIATYPE_Video, subD_}})});
    add(CLSID_VideoCompressorCategory, L"comp_ab", MERIT_NORMAL,
        {pin(false, {{MEDIATYPE_Video, subA_}}), pin(true, {{MEDIATYPE_Video, subB_}})});
    // The same class listed among the compressors as well: answered once.
    add(CLSID_VideoCompressorCategory, L"conv_ab again", MERIT_PREFERRED,
        {pin(false, {{MEDIATYPE_Video, subA_}}), pin(true, {{MEDIATYPE_Video, subB_}})}, duplicatedClass_);
  }

  // The registrations outlive the fixture object, so they have to be withdrawn here or later tests
  // in the process would still find them.
  void TearDown() override {
    for (const auto& [category, displayName] : registered_) platform::unregisterCategoryEntry(category, displayName);
  }

  // The default class identifier is evaluated anew at each call, so entries count as different
  // classes unless a caller passes the same GUID twice.
  void add(REFGUID category, const std::wstring& label, DWORD merit, std::vector<RegisteredPin> pins,
           GUID clsid = uniqueGuid()) {
    FilterData data;
    data.merit = merit;
    data.pins = std::move(pins);
    CategoryEntry entry = platform::makeCategoryEntry(category, clsid, label, data);
    // Both records are made before registering, because the entry is moved away in the last line
    // and its display name must be read first.
    labels_[entry.displayName] = label;
    registered_.emplace_back(category, entry.displayName);
    ASSERT_TRUE(SUCCEEDED(platform::registerCategoryEntry(category, std::move(entry))));
  }

  // The labels of this test's entries among the answer, in the answer's order.
  std::vector<std::wstring> match(const Query& q) {
    ComPtr<IEnumMoniker> result;
    // The type lists are flat, so their length is halved: {video, subA_} has 2 GUIDs and is passed
    // as 1 pair. An empty list is passed with a count of 0.
    EXPECT_EQ(mapper_->EnumMatchingFilters(
                  result.put(), 0, q.exact, q.merit, q.inputNeeded, static_cast<DWORD>(q.inputTypes.size() / 2),
                  q.inputTypes.data(), q.inputMedium, q.inputCategory, q.render, q.outputNeeded,
                  static_cast<DWORD>(q.outputTypes.size() / 2), q.outputTypes.data(), nullptr, nullptr),
              S_OK);
    std::vector<std::wstring> names;
    // EXPECT_EQ does not leave the function, so a failed call can get this far without an
    // enumerator.
    if (!result) return names;
    IMoniker* m = nullptr;
    // Next may be given a null count because it is asked for one element. Each moniker it hands
    // out carries a reference that the loop releases.
    while (result->Next(1, &m, nullptr) == S_OK) {
      auto it = labels_.find(gm_test::displayNameOf(m));
      if (it != labels_.end()) names.push_back(it->second);
      m->Release();
    }
    return names;
  }

  ComPtr<IFilterMapper2> mapper_;
  const GUID subA_ = uniqueGuid(), subB_ = uniqueGuid(), subC_ = uniqueGuid(), subD_ = uniqueGuid();
  const GUID category_ = uniqueGuid();
  const REGPINMEDIUM medium_{uniqueGuid(), 1, 0};
  const GUID duplicatedClass_ = uniqueGuid();
  std::map<std::wstring, std::wstring> labels_;
  std::vector<std::pair<GUID, std::wstring>> registered_;
};

using Names = std::vector<std::wstring>;

TEST_F(MapperTest, MatchesByTypeMeritAndFlagsBestMeritFirst) {
  const GUID video = MEDIATYPE_Video;
  // Differs from medium_ in its GUID alone; both numbers are the same, so the empty answer shows
  // that the GUID is compared.
  const REGPINMEDIUM otherMedium{uniqueGuid(), 1, 0};
  const GUID otherCategory = uniqueGuid();
  struct Case {
    const char* what;
    Query query;
    Names expected;
  };
  // In the first case pref_ab leads by merit; conv_ab, wild, render_a and sub_wild follow at
  // MERIT_NORMAL in SetUp's order; comp_ab has the same merit but sits in the compressor category;
  // never comes last. An exact request for subA_ loses wild and sub_wild, whereas a wildcard
  // subtype in an inexact request also brings in medium_cat, at MERIT_UNLIKELY between comp_ab and
  // never.
  const Case cases[] = {
      {"input type, any merit: by merit, registration order among equals, compressors after legacy",
       {.inputNeeded = TRUE, .inputTypes = {video, subA_}},
       {L"pref_ab", L"conv_ab", L"wild", L"render_a", L"sub_wild", L"comp_ab", L"never"}},
      {"minimum merit above do-not-use",
       {.merit = MERIT_DO_NOT_USE + 1, .inputNeeded = TRUE, .inputTypes = {video, subA_}},
       {L"pref_ab", L"conv_ab", L"wild", L"render_a", L"sub_wild", L"comp_ab"}},
      {"exact match: registered wildcards no longer match",
       {.exact = TRUE, .inputNeeded = TRUE, .inputTypes = {video, subA_}},
       {L"pref_ab", L"conv_ab", L"render_a", L"comp_ab", L"never"}},
      {"wildcard subtype in the request",
       {.inputNeeded = TRUE, .inputTypes = {video, GUID_NULL}},
       {L"pref_ab", L"conv_ab", L"wild", L"render_a", L"sub_wild", L"comp_ab", L"medium_cat", L"never"}},
      {"exact match compares GUID_NULL literally",
       {.exact = TRUE, .inputNeeded = TRUE, .inputTypes = {GUID_NULL, GUID_NULL}},
       {L"wild"}},
      {"render flag", {.inputNeeded = TRUE, .inputTypes = {video, subA_}, .render = TRUE}, {L"render_a"}},
      {"output type only", {.outputNeeded = TRUE, .outputTypes = {video, subD_}}, {L"sub_wild", L"medium_cat"}},
      {"input and output",
       {.inputNeeded = TRUE, .inputTypes = {video, subA_}, .outputNeeded = TRUE, .outputTypes = {video, subB_}},
       {L"pref_ab", L"conv_ab", L"wild", L"comp_ab", L"never"}},
      {"any output",
       {.outputNeeded = TRUE},
       {L"pref_ab", L"conv_ab", L"wild", L"sub_wild", L"comp_ab", L"medium_cat", L"never"}},
      {"medium", {.inputNeeded = TRUE, .inputTypes = {video, subC_}, .inputMedium = &medium_}, {L"medium_cat"}},
      {"other medium", {.inputNeeded = TRUE, .inputTypes = {video, subC_}, .inputMedium = &otherMedium}, {}},
      {"pin category", {.inputNeeded = TRUE, .inputCategory = &category_}, {L"medium_cat"}},
      {"other pin category", {.inputNeeded = TRUE, .inputCategory = &otherCategory}, {}},
      {"a type nobody registered", {.inputNeeded = TRUE, .inputTypes = {video, uniqueGuid()}}, {L"wild", L"sub_wild"}},
  };
  for (const Case& c : cases) EXPECT_EQ(match(c.query), c.expected) << c.what;
}

TEST_F(MapperTest, EmptyAnswerIsAnEnumeratorAndBadPointersAreRefused) {
  const GUID types[2] = {uniqueGuid(), uniqueGuid()};
  ComPtr<IEnumMoniker> result;
  // Exact matching is needed for an empty answer: the fixture's wild entry would fit even these
  // unknown types otherwise. No match is still S_OK with an enumerator.
  ASSERT_EQ(mapper_->EnumMatchingFilters(result.put(), 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr),
            S_OK);
  ASSERT_TRUE(result);
  IMoniker* m = nullptr;
  // Starts at a value Next cannot return here, so the 0 below proves that the count was written.
  ULONG fetched = 7;
  EXPECT_EQ(result->Next(1, &m, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  EXPECT_EQ(mapper_->EnumMatchingFilters(nullptr, 0, FALSE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr),
            E_POINTER);
  // One pair is announced but the array is null, which is refused, unlike an empty list with a
  // count of 0.
  EXPECT_EQ(mapper_->EnumMatchingFilters(result.put(), 0, FALSE, 0, TRUE, 1, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr),
            E_POINTER);
  // The pointer held the first call's enumerator; after the refused call it must hold nothing.
  EXPECT_FALSE(result);
}

}  // namespace
