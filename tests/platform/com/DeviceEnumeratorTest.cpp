// SPDX-License-Identifier: LGPL-2.1-or-later
// Category entries, the system device enumerator, its monikers and their property bags.
#include "CountedObject.h"
#include "TestGuids.h"

#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using orvex_test::Counted;
using orvex_test::uniqueGuid;
using platform::CategoryEntry;
using platform::ComPtr;

std::wstring guidText(REFGUID g) {
  // The text is 38 characters long, made of 32 hex digits, four hyphens and two braces, and the
  // terminator makes 39.
  wchar_t buffer[39];
  StringFromGUID2(g, buffer, 39);
  return buffer;
}

// Without a friendly name the property is left out altogether, not stored as empty text, so
// reading it fails as missing. The class id and factory keep their defaults.
CategoryEntry namedEntry(const std::wstring& displayName, const std::wstring& friendlyName = L"") {
  CategoryEntry entry;
  entry.displayName = displayName;
  if (!friendlyName.empty()) entry.properties[L"FriendlyName"] = friendlyName;
  return entry;
}

// GetDisplayName hands over a string from the task allocator, so it is copied first and then freed
// here. A failed call is recorded as a test failure and gives an empty name.
std::wstring displayNameOf(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::wstring result = name ? name : L"";
  CoTaskMemFree(name);
  return result;
}

ComPtr<IPropertyBag> bagOf(IMoniker* moniker) {
  ComPtr<IPropertyBag> bag;
  EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
  return bag;
}

// Reads a property as text; the result code goes to *hr.
std::wstring readText(IMoniker* moniker, const wchar_t* name, HRESULT* hr) {
  // Presetting the type asks the bag for text, so a numeric property would come back converted.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  *hr = bagOf(moniker)->Read(name, &v, nullptr);
  // The text is copied before VariantClear frees it. A failure also gives an empty string, so
  // callers that must tell the two apart look at *hr.
  std::wstring text = SUCCEEDED(*hr) && v.vt == VT_BSTR ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"";
  VariantClear(&v);
  return text;
}

// Every test gets a category of its own, and the entries and providers it adds are removed
// again afterwards.
class DeviceEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices_.putVoid()),
        S_OK);
  }
  // Tests may already have removed some of these themselves; a second removal does no harm, so the
  // results are ignored.
  void TearDown() override {
    for (const auto& name : registered_) platform::unregisterCategoryEntry(category_, name);
    for (auto id : providers_) platform::removeCategoryProvider(id);
  }

  // The name is recorded before the entry is moved away, since it may be empty afterwards. The
  // result is S_OK for a new display name and S_FALSE when an entry with that name was replaced.
  HRESULT add(CategoryEntry entry) {
    registered_.push_back(entry.displayName);
    return platform::registerCategoryEntry(category_, std::move(entry));
  }
  platform::ProviderId addProvider(platform::CategoryProvider provider) {
    auto id = platform::addCategoryProvider(category_, std::move(provider));
    providers_.push_back(id);
    return id;
  }

  // This expects a category with at least one entry, because an empty one answers S_FALSE. Tests
  // of empty categories therefore call CreateClassEnumerator directly.
  ComPtr<IEnumMoniker> enumerate(DWORD flags = 0) {
    ComPtr<IEnumMoniker> monikers;
    EXPECT_EQ(devices_->CreateClassEnumerator(category_, monikers.put(), flags), S_OK);
    return monikers;
  }

  // All display names of one enumerator, from its current position.
  static std::vector<std::wstring> namesOf(IEnumMoniker* monikers) {
    // Reading goes on until Next no longer answers S_OK, which leaves the enumerator at its end;
    // Reset is needed before it can be read again.
    std::vector<std::wstring> names;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.put(), nullptr) == S_OK) names.push_back(displayNameOf(moniker.get()));
    return names;
  }
  std::vector<std::wstring> names(DWORD flags = 0) {
    // A new enumerator is made for each call, so the list reflects the registry as it is now.
    auto monikers = enumerate(flags);
    return monikers ? namesOf(monikers.get()) : std::vector<std::wstring>{};
  }

  // The first moniker of the category.
  ComPtr<IMoniker> first() {
    ComPtr<IMoniker> moniker;
    // The enumerator is also new each time, so repeated calls start at the front again and return
    // separate moniker objects.
    if (auto monikers = enumerate()) {
      EXPECT_EQ(monikers->Next(1, moniker.put(), nullptr), S_OK);
    }
    return moniker;
  }

  const GUID category_ = uniqueGuid();
  ComPtr<ICreateDevEnum> devices_;
  // Display names are enough for cleanup, since they identify an entry within its category. A
  // replaced entry appears twice, which is harmless.
  std::vector<std::wstring> registered_;
  std::vector<platform::ProviderId> providers_;
};

TEST_F(DeviceEnumeratorTest, EmptyOrUnknownCategoryGivesFalseAndNoEnumerator) {
  // The marker is non-null so that the null check below proves the call cleared it. S_FALSE passes
  // a SUCCEEDED test, so a caller has to look at the pointer or the exact code.
  IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(devices_->CreateClassEnumerator(uniqueGuid(), &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);

  // A category that had entries and lost them, and one whose provider supplies nothing.
  ASSERT_EQ(add(namedEntry(L"gone")), S_OK);
  ASSERT_EQ(platform::unregisterCategoryEntry(category_, L"gone"), S_OK);
  // After the removal above, the provider is all that is left, and its empty answer must count the
  // same as having no entries.
  addProvider([] { return std::vector<CategoryEntry>{}; });
  monikers = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(devices_->CreateClassEnumerator(category_, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);

  EXPECT_EQ(devices_->CreateClassEnumerator(category_, nullptr, 0), E_POINTER);
}

// The value has leading zeros in its first field and is partly written in lower case, so the
// expected text below checks both padding and upper-case output.
ORVEX_DEFINE_GUID(kCodecClsid, 0x00A1B2C3, 0xD4E5, 0xF607, 0x18, 0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f);

TEST(CategoryEntry, MakeCategoryEntryUsesRegistryForm) {
  const CLSID& clsid = kCodecClsid;
  platform::FilterData data;
  data.merit = MERIT_UNLIKELY;
  // The display name is built from a fixed prefix, the category id, a backslash and the class id.
  // Two entries for the same class and category therefore get the same name, and the second would
  // replace the first.
  CategoryEntry entry = platform::makeCategoryEntry(CLSID_VideoCompressorCategory, clsid, L"My Codec", data);
  EXPECT_EQ(entry.displayName,
            L"@device:sw:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\{00A1B2C3-D4E5-F607-1829-3A4B5C6D7E8F}");
  EXPECT_EQ(entry.clsid, clsid);
  EXPECT_EQ(entry.filterData.merit, MERIT_UNLIKELY);
  // Exactly two properties are made; the merit stays in filterData and does not show up in the
  // bag.
  ASSERT_EQ(entry.properties.size(), 2u);
  EXPECT_EQ(std::get<std::wstring>(entry.properties.at(L"FriendlyName")), L"My Codec");
  EXPECT_EQ(std::get<std::wstring>(entry.properties.at(L"CLSID")), L"{00A1B2C3-D4E5-F607-1829-3A4B5C6D7E8F}");
  // With no factory of its own, such an entry is bound through its class id.
  EXPECT_FALSE(entry.factory);
}

TEST_F(DeviceEnumeratorTest, StaticEntriesInOrderThenProvidersInOrder) {
  ASSERT_EQ(add(namedEntry(L"s1", L"first")), S_OK);
  ASSERT_EQ(add(namedEntry(L"s2")), S_OK);
  // Provider entries come after the static ones and follow the order in which the providers were
  // added, then the order within each returned list.
  addProvider([] { return std::vector<CategoryEntry>{namedEntry(L"p1a"), namedEntry(L"p1b")}; });
  addProvider([] { return std::vector<CategoryEntry>{namedEntry(L"p2")}; });
  ASSERT_EQ(add(namedEntry(L"s3")), S_OK);  // added after the providers, still a static entry
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"s1", L"s2", L"s3", L"p1a", L"p1b", L"p2"}));

  // Replacing keeps the position and takes the new content.
  EXPECT_EQ(add(namedEntry(L"s1", L"replaced")), S_FALSE);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"s1", L"s2", L"s3", L"p1a", L"p1b", L"p2"}));
  HRESULT hr;
  // The name list cannot show whether the content changed, so the friendly name is read from the
  // first entry, where s1 must still stand.
  EXPECT_EQ(readText(first().get(), L"FriendlyName", &hr), L"replaced");

  auto entries = platform::categoryEntries(category_);
  // Three static entries and three from the two providers, so this function sees the same combined
  // list as the enumerator.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].displayName, L"s1");
  EXPECT_EQ(entries[5].displayName, L"p2");

  // The display name is the key of an entry, so it may not be empty. The call bypasses add()
  // because there will be nothing to clean up.
  EXPECT_EQ(platform::registerCategoryEntry(category_, namedEntry(L"")), E_INVALIDARG);
  EXPECT_EQ(platform::unregisterCategoryEntry(category_, L"never added"), S_FALSE);
  EXPECT_EQ(platform::unregisterCategoryEntry(uniqueGuid(), L"s1"), S_FALSE) << "entries belong to one category";
}

TEST_F(DeviceEnumeratorTest, EveryEnumerationReadsTheRegistryAfresh) {
  ASSERT_EQ(add(namedEntry(L"a")), S_OK);
  // Taken while only "a" exists and read at the very end, after "b" has been added and "a"
  // removed.
  auto before = enumerate();
  ASSERT_EQ(add(namedEntry(L"b")), S_OK);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"a", L"b"}));
  ASSERT_EQ(platform::unregisterCategoryEntry(category_, L"a"), S_OK);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"b"}));
  EXPECT_EQ(namesOf(before.get()), (std::vector<std::wstring>{L"a"})) << "an enumerator is a snapshot";
}

TEST_F(DeviceEnumeratorTest, ProvidersAreAskedOnEveryEnumerationWithoutTheLock) {
  std::atomic<int> calls{0};
  const GUID other = uniqueGuid();
  // The lambda refers to locals of this test, so it is taken out again below, before they go out
  // of scope.
  auto id = addProvider([&] {
    ++calls;
    // Looking at the registry from a provider must not deadlock.
    platform::categoryEntries(other);
    std::wstring name;
    platform::registeredClassName(CLSID_SystemDeviceEnum, name);
    // The call number goes into the name, so a cached provider answer would show up as "device 1"
    // a second time.
    return std::vector<CategoryEntry>{namedEntry(L"device " + std::to_wstring(calls.load()))};
  });
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"device 1"}));
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"device 2"}));
  EXPECT_EQ(calls, 2);

  platform::removeCategoryProvider(id);
  IEnumMoniker* monikers = nullptr;
  // With its only provider gone, the category has nothing left and answers like an empty one.
  EXPECT_EQ(devices_->CreateClassEnumerator(category_, &monikers, 0), S_FALSE);
  EXPECT_EQ(calls, 2) << "a removed provider is not asked again";
  platform::removeCategoryProvider(id);  // a second removal is harmless
}

// The filter is a strict comparison: an entry with exactly MERIT_DO_NOT_USE is left out and one a
// single step higher is kept. MERIT_SW_COMPRESSOR lies below the limit, so it goes too.
TEST_F(DeviceEnumeratorTest, MeritFilterLeavesOutDoNotUse) {
  struct Case {
    const wchar_t* name;
    DWORD merit;
  };
  const Case cases[] = {{L"preferred", MERIT_PREFERRED},
                        {L"do-not-use", MERIT_DO_NOT_USE},
                        {L"just-above", MERIT_DO_NOT_USE + 1},
                        {L"compressor", MERIT_SW_COMPRESSOR}};
  for (const Case& c : cases) {
    CategoryEntry entry = namedEntry(c.name);
    entry.filterData.merit = c.merit;
    ASSERT_EQ(add(entry), S_OK);
  }
  // Without the flag merit plays no part; the entries are neither dropped nor sorted by it.
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"preferred", L"do-not-use", L"just-above", L"compressor"}));
  EXPECT_EQ(names(CDEF_MERIT_ABOVE_DO_NOT_USE), (std::vector<std::wstring>{L"preferred", L"just-above"}));

  // When the filter removes the last entry, the result must be that of an empty category, not an
  // enumerator with nothing in it. This category is not the fixture's, so the test removes its
  // entry itself.
  const GUID lowOnly = uniqueGuid();
  CategoryEntry low = namedEntry(L"low");
  low.filterData.merit = MERIT_DO_NOT_USE;
  ASSERT_EQ(platform::registerCategoryEntry(lowOnly, low), S_OK);
  IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(devices_->CreateClassEnumerator(lowOnly, &monikers, CDEF_MERIT_ABOVE_DO_NOT_USE), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
  platform::unregisterCategoryEntry(lowOnly, L"low");
}

TEST_F(DeviceEnumeratorTest, PropertyBagConversions) {
  CategoryEntry entry = namedEntry(L"props", L"Camera");
  // The values sit at the edges of the text-to-number conversion: -2147483648 is the smallest
  // 32-bit integer and still fits, while 2147483648 is one more than the largest. The others hold
  // a trailing letter, a leading space and no digits at all.
  entry.properties[L"Number"] = std::int32_t{-42};
  entry.properties[L"NumericText"] = std::wstring(L"1234");
  entry.properties[L"SignedText"] = std::wstring(L"-2147483648");
  entry.properties[L"TooBig"] = std::wstring(L"2147483648");
  entry.properties[L"Mixed"] = std::wstring(L"12a");
  entry.properties[L"Spaced"] = std::wstring(L" 12");
  entry.properties[L"Empty"] = std::wstring();
  ASSERT_EQ(add(entry), S_OK);
  auto bag = bagOf(first().get());
  ASSERT_TRUE(bag);

  // The asked type goes in through the variant and got is the type found there afterwards. In the
  // refused rows both are the same, so a failed read must leave the type as it was.
  struct Case {
    const wchar_t* name;
    VARTYPE asked;
    HRESULT result;
    VARTYPE got;
    std::wstring text;  // for VT_BSTR
    LONG number;        // for VT_I4
  };
  // VT_EMPTY accepts the stored type, while a concrete type asks for a conversion. Numbers always
  // fit into text, but text becomes a number only if the whole of it is one, so "12a" and " 12"
  // are refused instead of giving 12. Names are case-sensitive, hence the failing lower-case row.
  // The smallest integer is written as -2147483647 - 1 because 2147483648 does not fit an int
  // before the minus is applied.
  const Case cases[] = {
      {L"FriendlyName", VT_EMPTY, S_OK, VT_BSTR, L"Camera", 0},
      {L"FriendlyName", VT_BSTR, S_OK, VT_BSTR, L"Camera", 0},
      {L"FriendlyName", VT_I4, DISP_E_TYPEMISMATCH, VT_I4, L"", 0},
      {L"Number", VT_EMPTY, S_OK, VT_I4, L"", -42},
      {L"Number", VT_I4, S_OK, VT_I4, L"", -42},
      {L"Number", VT_BSTR, S_OK, VT_BSTR, L"-42", 0},
      {L"NumericText", VT_I4, S_OK, VT_I4, L"", 1234},
      {L"SignedText", VT_I4, S_OK, VT_I4, L"", -2147483647 - 1},
      {L"TooBig", VT_I4, DISP_E_TYPEMISMATCH, VT_I4, L"", 0},
      {L"Mixed", VT_I4, DISP_E_TYPEMISMATCH, VT_I4, L"", 0},
      {L"Spaced", VT_I4, DISP_E_TYPEMISMATCH, VT_I4, L"", 0},
      {L"Empty", VT_I4, DISP_E_TYPEMISMATCH, VT_I4, L"", 0},
      {L"Empty", VT_BSTR, S_OK, VT_BSTR, L"", 0},
      {L"Number", VT_R8, DISP_E_TYPEMISMATCH, VT_R8, L"", 0},
      {L"Missing", VT_EMPTY, E_INVALIDARG, VT_EMPTY, L"", 0},
      {L"friendlyname", VT_EMPTY, E_INVALIDARG, VT_EMPTY, L"", 0},
  };
  for (const Case& c : cases) {
    // The trace names the row in the failure message, since the checks below are shared by the
    // whole table.
    SCOPED_TRACE(testing::Message() << "property " << std::wstring(c.name) << " as vt " << c.asked);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.asked;
    EXPECT_EQ(bag->Read(c.name, &v, nullptr), c.result);
    EXPECT_EQ(v.vt, c.got);
    // The value is looked at only after a successful read; a refused one promises nothing beyond
    // the type.
    if (SUCCEEDED(c.result) && v.vt == VT_BSTR) {
      EXPECT_EQ(std::wstring(v.bstrVal, SysStringLen(v.bstrVal)), c.text);
    }
    if (SUCCEEDED(c.result) && v.vt == VT_I4) {
      EXPECT_EQ(v.lVal, c.number);
    }
    VariantClear(&v);
  }

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 1;
  // Writing is refused both for an existing property and for a new one, so the bag is read-only
  // and the type of the value does not matter.
  EXPECT_EQ(bag->Write(L"FriendlyName", &v), E_ACCESSDENIED);
  EXPECT_EQ(bag->Write(L"New", &v), E_ACCESSDENIED);
  HRESULT hr;
  EXPECT_EQ(readText(first().get(), L"FriendlyName", &hr), L"Camera");
  EXPECT_EQ(bag->Read(nullptr, &v, nullptr), E_POINTER);
  EXPECT_EQ(bag->Read(L"FriendlyName", nullptr, nullptr), E_POINTER);
}

TEST_F(DeviceEnumeratorTest, MissingFriendlyNameAndMalformedClsidText) {
  CategoryEntry entry = namedEntry(L"bare");
  // Registration accepts the malformed text, because properties are stored without being
  // interpreted.
  entry.properties[L"CLSID"] = std::wstring(L"{not-a-class-id}");
  ASSERT_EQ(add(entry), S_OK);
  auto moniker = first();
  HRESULT hr;
  // Only the result code matters here; the returned text is empty for a missing property.
  readText(moniker.get(), L"FriendlyName", &hr);
  EXPECT_EQ(hr, E_INVALIDARG);

  const std::wstring text = readText(moniker.get(), L"CLSID", &hr);
  EXPECT_EQ(hr, S_OK) << "the bag hands the text over as it is";
  EXPECT_EQ(text, L"{not-a-class-id}");
  CLSID clsid;
  EXPECT_EQ(CLSIDFromString(text.c_str(), &clsid), CO_E_CLASSSTRING) << "the caller's parse is what fails";
}

TEST_F(DeviceEnumeratorTest, BagIsACopyAndOnlyPropertyBagIsOffered) {
  ASSERT_EQ(add(namedEntry(L"copied", L"Before")), S_OK);
  auto moniker = first();
  // Both the moniker and its bag exist before the entry is replaced and then removed, so neither
  // change may reach them.
  auto bag = bagOf(moniker.get());
  ASSERT_EQ(add(namedEntry(L"copied", L"After")), S_FALSE);
  ASSERT_EQ(platform::unregisterCategoryEntry(category_, L"copied"), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(bag->Read(L"FriendlyName", &v, nullptr), S_OK);
  EXPECT_EQ(std::wstring(v.bstrVal), L"Before") << "the bag keeps what the moniker was made with";
  VariantClear(&v);

  // Even IUnknown is refused, although the bag is itself a COM object; the caller must ask for
  // IPropertyBag by its own id.
  for (const IID& iid : {IID_IUnknown, IID_IMoniker, uniqueGuid()}) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, nullptr), E_POINTER);
}

// Four entries cover the ways of binding: a factory of its own, a registered class, a class nobody
// registered, and a factory that fails. They are registered in that order, and the indexes 0 to 3
// below rely on it.
TEST_F(DeviceEnumeratorTest, BindToObjectThroughFactoryOrClass) {
  const CLSID registeredClass = uniqueGuid();
  std::atomic<int> classCalls{0};
  ASSERT_EQ(platform::registerClass(registeredClass, L"Bound Class",
                                    [&](REFIID riid, void** ppv) {
                                      ++classCalls;
                                      return platform::makeComObject<Counted>()->QueryInterface(riid, ppv);
                                    }),
            S_OK);
  std::atomic<int> factoryCalls{0};
  CategoryEntry withFactory = platform::makeCategoryEntry(category_, registeredClass, L"With factory");
  // This entry and the next are made from the same category and class, so their display names
  // would be equal. Without the suffix the second would replace this one and add() would answer
  // S_FALSE.
  withFactory.displayName += L"#factory";
  withFactory.factory = [&](REFIID riid, void** ppv) {
    ++factoryCalls;
    return platform::makeComObject<Counted>()->QueryInterface(riid, ppv);
  };
  ASSERT_EQ(add(withFactory), S_OK);
  ASSERT_EQ(add(platform::makeCategoryEntry(category_, registeredClass, L"By class")), S_OK);
  ASSERT_EQ(add(platform::makeCategoryEntry(category_, uniqueGuid(), L"Unregistered")), S_OK);
  CategoryEntry failing = namedEntry(L"failing");
  // A distinctive failure code makes it possible to see below that it reaches the caller
  // unchanged.
  failing.factory = [](REFIID, void**) { return VFW_E_NO_CAPTURE_HARDWARE; };
  ASSERT_EQ(add(failing), S_OK);

  auto monikers = enumerate();
  IMoniker* raw[4] = {};
  ULONG fetched = 0;
  ASSERT_EQ(monikers->Next(4, raw, &fetched), S_OK);
  ASSERT_EQ(fetched, 4u);
  ComPtr<IMoniker> m[4];
  // Next gave each raw pointer a reference that now belongs to this test. adopt takes that
  // reference over without adding another, which would never be released.
  for (int i = 0; i < 4; ++i) m[i] = ComPtr<IMoniker>::adopt(raw[i]);

  ComPtr<IPersist> object;
  EXPECT_EQ(m[0]->BindToObject(nullptr, nullptr, IID_IPersist, object.putVoid()), S_OK);
  EXPECT_TRUE(object);
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_EQ(classCalls, 0) << "the entry's factory takes precedence over its class";

  EXPECT_EQ(m[1]->BindToObject(nullptr, nullptr, IID_IPersist, object.putVoid()), S_OK);
  EXPECT_TRUE(object);
  EXPECT_EQ(classCalls, 1);

  void* out = reinterpret_cast<void*>(0x1);
  // The class is registered and its factory runs, but Counted has no IMoniker, so the object's own
  // refusal comes back.
  EXPECT_EQ(m[1]->BindToObject(nullptr, nullptr, IID_IMoniker, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m[2]->BindToObject(nullptr, nullptr, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m[3]->BindToObject(nullptr, nullptr, IID_IUnknown, &out), VFW_E_NO_CAPTURE_HARDWARE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m[0]->BindToObject(nullptr, nullptr, IID_IUnknown, nullptr), E_POINTER);

  // The fixture tracks entries and providers but not classes, and this factory refers to the local
  // counter, so it is removed before the function ends.
  platform::unregisterClass(registeredClass);
}

TEST_F(DeviceEnumeratorTest, MonikerIdentityNameAndClass) {
  ASSERT_EQ(add(namedEntry(L"same")), S_OK);
  ASSERT_EQ(add(namedEntry(L"other")), S_OK);
  ComPtr<IMoniker> a1, b1, a2;
  auto first = enumerate();
  ASSERT_EQ(first->Next(1, a1.put(), nullptr), S_OK);
  ASSERT_EQ(first->Next(1, b1.put(), nullptr), S_OK);
  // The temporary enumerator is gone after this statement; the moniker it handed out holds on by
  // its own reference.
  ASSERT_EQ(enumerate()->Next(1, a2.put(), nullptr), S_OK);
  // The objects differ, so the equality checked next must come from what they name and not from
  // their addresses.
  EXPECT_NE(a1.get(), a2.get());

  EXPECT_EQ(a1->IsEqual(a2.get()), S_OK) << "two enumerations name the same entry";
  EXPECT_EQ(a1->IsEqual(b1.get()), S_FALSE);
  EXPECT_EQ(a1->IsEqual(nullptr), S_FALSE);
  DWORD h1 = 0, h2 = 0;
  ASSERT_EQ(a1->Hash(&h1), S_OK);
  ASSERT_EQ(a2->Hash(&h2), S_OK);
  // Equal monikers have to hash alike. Nothing is checked for unequal ones, since different names
  // may share a hash value.
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(a1->Hash(nullptr), E_POINTER);

  // The same display name in another category names something else.
  ComPtr<IMoniker> elsewhere;
  // The name is the same but the category differs, so IsEqual must take both into account.
  ASSERT_EQ(platform::createEntryMoniker(uniqueGuid(), namedEntry(L"same"), elsewhere.put()), S_OK);
  EXPECT_EQ(a1->IsEqual(elsewhere.get()), S_FALSE);

  EXPECT_EQ(displayNameOf(a1.get()), L"same");
  EXPECT_EQ(a1->GetDisplayName(nullptr, nullptr, nullptr), E_POINTER);
  CLSID clsid{};
  ASSERT_EQ(a1->GetClassID(&clsid), S_OK);
  EXPECT_EQ(guidText(clsid), L"{4315D437-5B8C-11D0-BD3B-00A0C911CE86}");
}

TEST_F(DeviceEnumeratorTest, NextSkipResetClone) {
  for (const wchar_t* name : {L"m0", L"m1", L"m2"}) ASSERT_EQ(add(namedEntry(name)), S_OK);
  auto monikers = enumerate();

  IMoniker* slots[4] = {};
  // Starts at a value no call here can produce, so the count below must have been written by Next.
  ULONG fetched = 99;
  EXPECT_EQ(monikers->Next(2, slots, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(displayNameOf(slots[0]), L"m0");
  EXPECT_EQ(displayNameOf(slots[1]), L"m1");
  // Each returned moniker carries a reference for the caller. Clearing the slot while releasing it
  // keeps a stale pointer from being used when the array is filled again.
  for (auto*& s : slots)
    if (s) std::exchange(s, nullptr)->Release();

  // Only m2 is left of the three, so S_FALSE does not mean that nothing came back: fetched says 1,
  // and that moniker has to be released like the others.
  EXPECT_EQ(monikers->Next(3, slots, &fetched), S_FALSE) << "fewer than asked for";
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(displayNameOf(slots[0]), L"m2");
  std::exchange(slots[0], nullptr)->Release();
  EXPECT_EQ(monikers->Next(1, slots, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(slots[0], nullptr);

  EXPECT_EQ(monikers->Reset(), S_OK);
  // Skipping m0 and m1 leaves m2 as the only name still to read.
  EXPECT_EQ(monikers->Skip(2), S_OK);
  EXPECT_EQ(namesOf(monikers.get()), (std::vector<std::wstring>{L"m2"}));
  monikers->Reset();
  EXPECT_EQ(monikers->Skip(3), S_OK) << "skipping exactly to the end is complete";
  monikers->Reset();
  // Four is one more than there are entries; the cursor stops after the third.
  EXPECT_EQ(monikers->Skip(4), S_FALSE);
  EXPECT_EQ(monikers->Next(1, slots, nullptr), S_FALSE) << "an over-long skip stops at the end";

  // A clone starts where its original stands and then moves on its own.
  monikers->Reset();
  monikers->Skip(1);
  ComPtr<IEnumMoniker> clone;
  ASSERT_EQ(monikers->Clone(clone.put()), S_OK);
  EXPECT_EQ(namesOf(clone.get()), (std::vector<std::wstring>{L"m1", L"m2"}));
  // The clone was read to its end on the line before, yet the original still stands at m1, so the
  // two do not share a cursor.
  EXPECT_EQ(namesOf(monikers.get()), (std::vector<std::wstring>{L"m1", L"m2"}));
  clone->Reset();
  // Reset takes the clone back to the first entry, not to the position where it was cloned.
  EXPECT_EQ(namesOf(clone.get()).size(), 3u);
  EXPECT_EQ(monikers->Clone(nullptr), E_POINTER);

  // Argument checks.
  monikers->Reset();
  EXPECT_EQ(monikers->Next(2, slots, nullptr), E_POINTER) << "fetched may be null only for one";
  EXPECT_EQ(monikers->Next(1, nullptr, &fetched), E_POINTER);
  // Reading all three names moves the cursor to the end, which is why another Reset follows.
  EXPECT_EQ(namesOf(monikers.get()).size(), 3u) << "refused calls do not move the cursor";
  monikers->Reset();
  // Asking for none is complete with none delivered, so the answer is S_OK and not S_FALSE.
  EXPECT_EQ(monikers->Next(0, slots, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
}

// The categories are themselves listed as entries of one special category, which needs no setup in
// this test. The table fixes their order as well, because the loop compares each row with the next
// moniker.
TEST(ActiveMovieCategories, ListsTheWellKnownCategories) {
  struct Expected {
    const GUID& category;
    const wchar_t* friendlyName;
  };
  const Expected expected[] = {
      {CLSID_VideoInputDeviceCategory, L"Video Capture Sources"},
      {CLSID_VideoCompressorCategory, L"Video Compressors"},
      {CLSID_AudioCompressorCategory, L"Audio Compressors"},
      {CLSID_AudioInputDeviceCategory, L"Audio Capture Sources"},
      {CLSID_LegacyAmFilterCategory, L"Legacy Filters"},
      {CLSID_AudioRendererCategory, L"Audio Renderers"},
      {CLSID_DeviceControlCategory, L"Device Control Filters"},
      {AM_KSCATEGORY_CAPTURE, L"WDM Streaming Capture Devices"},
      {AM_KSCATEGORY_CROSSBAR, L"WDM Streaming Crossbar Devices"},
      {AM_KSCATEGORY_TVTUNER, L"WDM Streaming TV Tuner Devices"},
  };
  ComPtr<ICreateDevEnum> devices;
  ASSERT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.putVoid()),
      S_OK);
  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(devices->CreateClassEnumerator(CLSID_ActiveMovieCategories, monikers.put(), 0), S_OK);
  for (const Expected& e : expected) {
    const std::wstring categoryText = guidText(e.category);
    SCOPED_TRACE(testing::Message() << std::wstring(e.friendlyName));
    ComPtr<IMoniker> moniker;
    // A list that is too short ends the test here, before the null moniker could be used below.
    ASSERT_EQ(monikers->Next(1, moniker.put(), nullptr), S_OK);
    // The first id is that of the listing category and the second that of the category listed, the
    // same form makeCategoryEntry gives to classes.
    EXPECT_EQ(displayNameOf(moniker.get()), L"@device:sw:{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\" + categoryText);
    HRESULT hr;
    EXPECT_EQ(readText(moniker.get(), L"FriendlyName", &hr), e.friendlyName);
    // The CLSID property holds the id of the category, so a caller can parse it and enumerate that
    // category next.
    EXPECT_EQ(readText(moniker.get(), L"CLSID", &hr), categoryText);
  }
  ComPtr<IMoniker> extra;
  // The ten rows must be the whole list; a new built-in category needs a row at its place in the
  // table.
  EXPECT_EQ(monikers->Next(1, extra.put(), nullptr), S_FALSE) << "no other built-in entries";
}

TEST(CategoryRegistry, ConcurrentEnumerationAndChanges) {
  const GUID category = uniqueGuid();
  ComPtr<ICreateDevEnum> devices;
  ASSERT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.putVoid()),
      S_OK);
  // This entry stays for the whole run, so the category is never empty and the reading thread may
  // treat anything but S_OK as a failure.
  ASSERT_EQ(platform::registerCategoryEntry(category, namedEntry(L"fixed", L"Fixed")), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop changes it; the other locals are
    // shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Names such as "t0-0" and "t2-199" are unique across the three threads, so each
        // registration must answer S_OK and each removal must find its entry.
        const std::wstring name = L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        if (platform::registerCategoryEntry(category, namedEntry(name)) != S_OK) ++failures;
        auto id = platform::addCategoryProvider(category, [] { return std::vector<CategoryEntry>{namedEntry(L"p")}; });
        platform::removeCategoryProvider(id);
        if (platform::unregisterCategoryEntry(category, name) != S_OK) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    // Reads for as long as the writers are at work, since the flag is set only after they have
    // been joined.
    while (!stop) {
      ComPtr<IEnumMoniker> monikers;
      if (devices->CreateClassEnumerator(category, monikers.put(), 0) != S_OK) ++failures;
      ComPtr<IMoniker> moniker;
      if (monikers && monikers->Next(1, moniker.put(), nullptr) == S_OK && displayNameOf(moniker.get()) != L"fixed")
        ++failures;  // the fixed entry was registered first and stays first
    }
  });
  // Only the three writers are joined first. Waiting for the reader before stop is set would never
  // end.
  for (int t = 0; t < 3; ++t) threads[t].join();
  stop = true;
  threads.back().join();
  EXPECT_EQ(failures, 0);
  // The writers have taken back their 600 entries and their providers, so just the fixed entry may
  // remain.
  EXPECT_EQ(platform::categoryEntries(category).size(), 1u);
  platform::unregisterCategoryEntry(category, L"fixed");
}

}  // namespace
