// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/Filter.h>
#include <Orvex/FilterInfo.h>
#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <platform/comobject.h>
#include <platform/devenum.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>

namespace {

using Orvex::CFilter;
using Orvex::CFilterInfo;
using Orvex::COrvexException;

// Checks the listing of a platform category and the descriptors it yields: order, names, class
// ids, comparison, copying, and the errors for missing or malformed data. The fixture registers
// entries under a random category, so its tests do not see each other's entries, and TearDown
// removes what the fixture recorded. Throwing calls are turned into an id and a text that can be
// compared. One test replaces the process-wide device enumerator and has to put it back, because
// the other listings depend on it.
GUID freshGuid() {
  static std::mt19937_64 rng{std::random_device{}()};
  GUID g;
  std::uint64_t a = rng();
  std::uint64_t b = rng();
  // The two random numbers fill the 16 bytes in halves; no version or variant bits are set, as the
  // value only has to be unique.
  std::memcpy(&g, &a, 8);
  std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
  return g;
}

// A category of its own per test, emptied again at the end.
class FilterListing : public ::testing::Test {
 protected:
  void TearDown() override {
    // Names stay recorded even when a test has already unregistered them, so the result of this
    // call is not checked.
    for (const auto& name : registered_) platform::unregisterCategoryEntry(category_, name);
    for (auto id : providers_) platform::removeCategoryProvider(id);
  }

  void add(platform::CategoryEntry entry) {
    // The name has to be saved before the entry is moved from in the next statement.
    registered_.push_back(entry.displayName);
    ASSERT_EQ(platform::registerCategoryEntry(category_, std::move(entry)), S_OK);
  }
  // Only builds the entry, so a test can damage its properties before passing it to add().
  platform::CategoryEntry entry(const std::wstring& friendly, const GUID& clsid) {
    return platform::makeCategoryEntry(category_, clsid, friendly);
  }
  // Enumerates anew on each call and copies the descriptors out before the returned list goes
  // away.
  std::vector<CFilterInfo> list() { return *CFilter::getAvailableFilters(category_); }

  // What a throwing call says, or an empty result when it does not throw.
  template <class F>
  static std::pair<unsigned, std::string> failure(F&& f) {
    try {
      f();
    } catch (const COrvexException& e) {
      return {e.getErrorID(), e.what()};
    }
    // Marks "did not throw". It cannot be 0, because 0 is the id that the property errors carry.
    return {~0u, ""};
  }

  GUID category_ = freshGuid();
  std::vector<std::wstring> registered_;
  std::vector<platform::ProviderId> providers_;
};

TEST_F(FilterListing, UnknownOrEmptyCategoryGivesEmptyList) {
  EXPECT_TRUE(list().empty());
  add(entry(L"Only", freshGuid()));
  // The category has been used by now but holds nothing, unlike the unknown one above.
  platform::unregisterCategoryEntry(category_, registered_.back());
  EXPECT_TRUE(list().empty());
}

TEST_F(FilterListing, EntriesInPlatformOrderWithNamesAndClassIds) {
  GUID first = freshGuid();
  GUID second = freshGuid();
  add(entry(L"Zeta Camera", first));
  add(entry(L"Alpha Camera", second));
  auto filters = list();
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].getFriendlyName(), L"Zeta Camera");
  EXPECT_EQ(filters[0].getCLSID(), first);
  EXPECT_EQ(filters[0].getDisplayName(), L"@device:sw:" + Orvex::strGUID(category_) + L"\\" + Orvex::strGUID(first));
  EXPECT_EQ(filters[1].getFriendlyName(), L"Alpha Camera");
  EXPECT_EQ(filters[1].getCLSID(), second);
}

TEST_F(FilterListing, DescriptorsFromSeparateEnumerationsCompareByDisplayName) {
  add(entry(L"Cam A", freshGuid()));
  add(entry(L"Cam B", freshGuid()));
  auto once = list();
  auto again = list();
  ASSERT_EQ(once.size(), 2u);
  EXPECT_NE(once[0].get().get(), again[0].get().get());  // separate monikers
  EXPECT_TRUE(once[0] == again[0]);
  EXPECT_FALSE(once[0] < again[0]);
  EXPECT_FALSE(again[0] < once[0]);
  EXPECT_FALSE(once[0] == once[1]);
  // Exactly one of the two orders holds. Which one is left open, because the display names contain
  // random class ids.
  EXPECT_NE(once[0] < once[1], once[1] < once[0]);

  // Comparing with narrow text compares the friendly name.
  EXPECT_TRUE(once[0] == std::string("Cam A"));
  EXPECT_FALSE(once[0] == Orvex::strWCharToString(once[0].getDisplayName()));

  std::sort(again.begin(), again.end());
  EXPECT_TRUE(again[0].getDisplayName() < again[1].getDisplayName());
}

TEST_F(FilterListing, CopyOutlivesTheOriginal) {
  add(entry(L"Survivor", freshGuid()));
  CFilterInfo* original = new CFilterInfo(list().at(0));
  CFilterInfo copy(*original);
  CFilterInfo assigned;
  assigned = *original;
  // The list the descriptor came from is already gone, so from here on the two copies must keep
  // the moniker alive themselves.
  delete original;
  EXPECT_EQ(copy.getFriendlyName(), L"Survivor");
  EXPECT_EQ(assigned.getFriendlyName(), L"Survivor");
}

TEST_F(FilterListing, MissingOrMalformedPropertiesThrowErrorZero) {
  platform::CategoryEntry noName = entry(L"unused", freshGuid());
  noName.properties.erase(L"FriendlyName");
  add(noName);
  platform::CategoryEntry badClsid = entry(L"Bad CLSID", freshGuid());
  badClsid.displayName += L"#bad";
  badClsid.properties[L"CLSID"] = std::wstring(L"{not-a-guid}");
  add(badClsid);
  platform::CategoryEntry noClsid = entry(L"No CLSID", freshGuid());
  noClsid.displayName += L"#none";
  noClsid.properties.erase(L"CLSID");
  add(noClsid);

  // Listing succeeds with all three damaged entries; the errors appear only when a getter reads
  // the property concerned.
  auto filters = list();
  ASSERT_EQ(filters.size(), 3u);

  auto [id, text] = failure([&] { filters[0].getFriendlyName(); });
  EXPECT_EQ(id, 0u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // platform's error text that follows is left open.
  EXPECT_EQ(text.rfind(
                "CFilterInfo::getFriendlyName() : Read(L\"FriendlyName\", &var, NULL) failed\nCOM Error Message : ", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\nIn file : core/Orvex/FilterInfo.cpp at line : "), std::string::npos) << text;
  // Comparing with narrow text reads the friendly name, so it fails in the same way.
  EXPECT_EQ(failure([&] { (void)(filters[0] == std::string("unused")); }).first, 0u);
  // The display name does not depend on the missing FriendlyName property.
  EXPECT_NO_THROW(filters[0].getDisplayName());

  auto [badId, badText] = failure([&] { filters[1].getCLSID(); });
  EXPECT_EQ(badId, 0u);
  // Here the property can be read but its text is no GUID, so the message names the conversion as
  // the failed step.
  EXPECT_EQ(badText.rfind(
                "CFilterInfo::getCLSID() : CLSIDFromString( var.bstrVal, &tmpCLSID ) failed\nCOM Error Message : ", 0),
            0u)
      << badText;

  auto [noId, noText] = failure([&] { filters[2].getCLSID(); });
  EXPECT_EQ(noId, 0u);
  // With the property absent, the failure comes one step earlier, at the read.
  EXPECT_EQ(noText.rfind("CFilterInfo::getCLSID() : Read(L\"CLSID\", &var, NULL) failed", 0), 0u) << noText;
}

TEST_F(FilterListing, EmptyDescriptorThrowsInsteadOfCrashing) {
  CFilterInfo empty;
  EXPECT_TRUE(empty.get().isNull());
  EXPECT_EQ(failure([&] { empty.getDisplayName(); }).first, 0u);
  EXPECT_EQ(failure([&] { empty.getFriendlyName(); }).first, 0u);
  EXPECT_EQ(failure([&] { empty.getCLSID(); }).first, 0u);
}

TEST_F(FilterListing, ProvidersAreAskedOnEveryEnumeration) {
  // Shared pointers, because the provider captures by copy: the test and the provider then work on
  // the same counter and the same device list.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto devices = std::make_shared<std::vector<std::wstring>>(std::vector<std::wstring>{L"Dev 1"});
  // A local copy, since naming the member inside the lambda would capture the fixture's this
  // pointer instead of the value.
  GUID cat = category_;
  providers_.push_back(platform::addCategoryProvider(category_, [=] {
    ++*calls;
    std::vector<platform::CategoryEntry> out;
    for (const auto& name : *devices) {
      auto e = platform::makeCategoryEntry(cat, GUID_NULL, name);
      // The default display name is built from the category and class id, which are the same for
      // all these devices, so each gets a name of its own.
      e.displayName = L"@device:test:" + name;
      out.push_back(e);
    }
    return out;
  }));
  add(entry(L"Static", freshGuid()));
  auto first = list();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].getFriendlyName(), L"Static");  // static entries come first
  EXPECT_EQ(first[1].getFriendlyName(), L"Dev 1");
  devices->push_back(L"Dev 2");
  auto second = list();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[2].getDisplayName(), L"@device:test:Dev 2");
  // One call for each of the two listings, so the second did not reuse the first one's result.
  EXPECT_EQ(calls->load(), 2);
}

// A device enumerator that cannot enumerate, to see the listing's error path.
class BrokenDevEnum : public platform::ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID, IEnumMoniker** out, DWORD) override {
    *out = nullptr;
    // A real failure code; S_FALSE would mean an empty category rather than an error.
    return E_OUTOFMEMORY;
  }
};

TEST_F(FilterListing, EnumeratorFailuresThrowError30) {
  std::wstring name;
  // The name and factory are saved, and checked, before anything is replaced, as both are needed
  // to restore the class at the end.
  ASSERT_TRUE(platform::registeredClassName(CLSID_SystemDeviceEnum, name));
  platform::ClassFactory original = platform::classFactory(CLSID_SystemDeviceEnum);
  ASSERT_TRUE(original);

  // From here until the class is restored, listing is broken for the whole process. The checks in
  // between are EXPECTs, so a failed one does not leave the test before the restore.
  platform::registerClass(CLSID_SystemDeviceEnum, L"broken", [](REFIID riid, void** ppv) {
    return platform::makeComObject<BrokenDevEnum>()->QueryInterface(riid, ppv);
  });
  auto [id, text] = failure([&] { list(); });
  EXPECT_EQ(id, 30u);
  EXPECT_EQ(text.rfind("CFilter::getAvailableFilters( const CLSID& ) : ClassDevEnumerator could not be retrieved\n"
                       "COM Error Message : " +
                           Orvex::getCOMMessage(E_OUTOFMEMORY),
                       0),
            0u)
      << text;

  // Now the class cannot be created at all. The id stays 30, but the message names the device
  // enumerator instead of the class enumerator.
  platform::unregisterClass(CLSID_SystemDeviceEnum);
  auto [id2, text2] = failure([&] { list(); });
  EXPECT_EQ(id2, 30u);
  EXPECT_EQ(text2.rfind("CFilter::getAvailableFilters( const CLSID& ) : SystemDeviceEnumerator could not be retrieved\n"
                        "COM Error Message : " +
                            Orvex::getCOMMessage(REGDB_E_CLASSNOTREG),
                        0),
            0u)
      << text2;

  platform::registerClass(CLSID_SystemDeviceEnum, name, original);
  EXPECT_NO_THROW(list());
}

TEST(FilterCategories, WellKnownCategoriesAreListed) {
  // The entries of this category are themselves categories, each identified by its class id.
  auto categories = CFilter::getAvailableFilters(CLSID_ActiveMovieCategories);
  bool sawVideoInput = false;
  for (const auto& c : *categories) sawVideoInput |= c.getCLSID() == CLSID_VideoInputDeviceCategory;
  EXPECT_TRUE(sawVideoInput);
}

}  // namespace
