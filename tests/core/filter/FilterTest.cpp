// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilter, IFilterItf defaults, and the property-page functions.
#include "Fixtures.h"

#include <platform/com.h>
#include <platform/devenum.h>

namespace filter_test {
namespace {

// The output stands between the two inputs, so an index among the inputs differs from the position
// in the enumeration: input 1 is pin 2.
platform::ComPtr<PinSetFilter> twoInOneOut(REFCLSID clsid = GUID_NULL) {
  return platform::makeComObject<PinSetFilter>(
      std::vector<PinPlan>{inputPin(L"In A"), outputPin(L"Out"), inputPin(L"In B")}, clsid);
}

TEST(CFilterPins, IndexesPinsOfEachDirectionInEnumerationOrder) {
  auto object = twoInOneOut();
  CFilter filter(filterOf(object), L"f");

  EXPECT_EQ(filter.getInputPinCount(), 2u);
  EXPECT_EQ(filter.getOutputPinCount(), 1u);
  EXPECT_EQ(filter.getInputPin(1)->get().get(), object->pinAt(2));
  EXPECT_EQ(filter.getOutputPin(0)->get().get(), object->pinAt(1));

  std::vector<CPin> all = filter.getAllPins();
  ASSERT_EQ(all.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)].get().get(), object->pinAt(i));
  ASSERT_EQ(filter.getInputPins().size(), 2u);
  EXPECT_EQ(filter.getInputPins()[1].get().get(), object->pinAt(2));

  // Two inputs have the indexes 0 and 1, so 2 is the first one past the end. No platform call
  // failed, and so the text has no system message, just the place where it was thrown.
  const std::string text =
      expectError([&] { filter.getInputPin(2); }, 15, "CFilter::getInputPin( unsigned int i ) const : pin not found");
  EXPECT_FALSE(carriesComText(text));
  EXPECT_NE(text.find("\nIn file : core/Orvex/Filter.cpp at line : "), std::string::npos) << text;
  expectError([&] { filter.getOutputPin(1); }, 15, "CFilter::getOutputPin( unsigned int i ) const : pin not found");
}

TEST(CFilterLifetime, EmptyFilterCannotBeCopiedButCanBeAssigned) {
  // Copying an empty filter fails with the text of the constructor that wraps a platform filter,
  // so both cases below expect the same message.
  const std::string zero = "CFilter::CFilter( smart_com<IBaseFilter> pFilter, std::string name ) : pFilter is zero";
  CFilter empty;
  EXPECT_FALSE(empty.isValid());
  expectError([&] { CFilter copy(empty); }, 16, zero);
  expectError([] { CFilter wrapped(smart_com<IBaseFilter>(), L"x"); }, 16, zero);

  auto object = twoInOneOut();
  CFilter target(filterOf(object), L"named");
  // Assignment accepts an empty source and lets go of the filter held so far; an object that was
  // valid is empty afterwards.
  EXPECT_NO_THROW(target = empty);
  EXPECT_FALSE(target.isValid());

  CFilter source(filterOf(object), L"named");
  CFilter copy(source);
  // A copy wraps the same platform filter. It does not create a second one, so a change made
  // through either is seen through both.
  EXPECT_EQ(copy.get().get(), source.get().get());
  EXPECT_EQ(copy.getName(), L"named");
}

TEST(CFilterCreate, FromClassGetsRegisteredNameAndKeepsIt) {
  // A fresh identifier keeps this registration apart from those of other tests.
  const CLSID clsid = uniqueGuid();
  // Held by pointer so that the registration can be ended in the middle of the test.
  auto registration =
      std::make_unique<ClassRegistration>(clsid, L"Orvex Test Pin Filter", [clsid](REFIID riid, void** ppv) {
        // The temporary pointer goes away when the statement ends; the reference that
        // QueryInterface hands out keeps the object alive for the caller.
        return platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{outputPin(L"Out")}, clsid)
            ->QueryInterface(riid, ppv);
      });
  // An empty name asks for the registered one. It is stored at creation, which is why it survives
  // the end of the registration below.
  CFilter filter(clsid, L"");
  ASSERT_TRUE(filter.isValid());
  EXPECT_EQ(filter.getCLSID(), clsid);
  EXPECT_EQ(filter.getName(), L"Orvex Test Pin Filter");
  registration.reset();  // the lookup cannot succeed any more
  EXPECT_EQ(filter.getName(), L"Orvex Test Pin Filter");
  EXPECT_EQ(filter.getFriendlyName(), L"Orvex Test Pin Filter");
  // No descriptor took part in the creation, so there is no display name to report.
  EXPECT_EQ(filter.getDisplayName(), L"");

  CFilter named(filterOf(twoInOneOut()), L"given");
  EXPECT_EQ(named.getName(), L"given");
}

TEST(CFilterCreate, FailuresThrowError16AndLeaveTheObjectEmpty) {
  // Begins with a valid filter so that the first failure can show that create() gives up the old
  // one and does not fall back to it.
  CFilter filter(filterOf(twoInOneOut()), L"x");
  std::string text = expectError([&] { filter.create(uniqueGuid(), L"y"); }, 16,
                                 "CFilter::create( const GUID& FilterID ) : Filter could not be built from GUID");
  EXPECT_TRUE(carriesComText(text));
  EXPECT_FALSE(filter.isValid());

  expectError([&] { filter.create(smart_com<IUnknown>(), L"y"); }, 16,
              "void CFilter::create( smart_com<IUnknown> base ) : base == 0");
  // A live COM object that is no filter: the request for the filter interface fails, so this error
  // carries the system's text, unlike a null base.
  auto notAFilter = platform::makeComObject<PropertyPageObject>(std::vector<GUID>{});
  text = expectError([&] { filter.create(smart_com<IUnknown>(notAFilter.get()), L"y"); }, 16,
                     "CFilter::create( smart_com<IUnknown> base ) : creating from base failed base");
  EXPECT_TRUE(carriesComText(text));
  // A default descriptor has no moniker to create from.
  expectError([&] { filter.create(Orvex::CFilterInfo()); }, 16,
              "CFilter::create( const CFilterInfo& op2 ) : create from Moniker failed, cause IMoniker* p == 0");
  EXPECT_FALSE(filter.isValid());

  auto object = twoInOneOut();
  // After four failures the same object can still be filled, so a failed create() leaves nothing
  // behind that blocks the next one.
  filter.create(smart_com<IUnknown>(static_cast<IBaseFilter*>(object.get())), L"again");
  EXPECT_EQ(filter.get().get(), static_cast<IBaseFilter*>(object.get()));
  EXPECT_EQ(filter.getName(), L"again");
}

TEST(CFilterCreate, FromDescriptorReportsTheDescriptorsNames) {
  // The category is new as well, so the list must hold exactly the one filter registered here.
  const GUID category = uniqueGuid();
  const CLSID clsid = uniqueGuid();
  FilterRegistration entry(category, clsid, L"Described Filter", MERIT_NORMAL, {}, [clsid](REFIID riid, void** ppv) {
    return platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{}, clsid)->QueryInterface(riid, ppv);
  });
  auto infos = CFilter::getAvailableFilters(category);
  ASSERT_EQ(infos->size(), 1u);
  CFilter filter((*infos)[0]);
  ASSERT_TRUE(filter.isValid());
  EXPECT_EQ(filter.getName(), L"Described Filter");
  EXPECT_EQ(filter.getFriendlyName(), L"Described Filter");
  EXPECT_EQ(filter.getDisplayName(), entry.displayName());
  EXPECT_TRUE(filter.getFilterInfo() == (*infos)[0]);
  // Comparing with a string compares the name.
  EXPECT_TRUE(filter == std::wstring(L"Described Filter"));
}

TEST(CFilterGraphMembership, OutsideAGraphErrors17InsideTheGraphsName) {
  CFilter filter(filterOf(twoInOneOut()), L"member");
  EXPECT_FALSE(filter.isFilterGraphMember());
  expectError([&] { filter.getFilterGraph(); }, 17,
              "CFilter::getFilterGraph() const Filter is not assigned to a filtergraph");
  // Asking for the graph's name needs a graph too, and fails with the same number but its own
  // text.
  const std::string text = expectError([&] { filter.getFilterGraphName(); }, 17,
                                       "CFilter::getFilterGraphName() const : Filter is not assigned to a filtergraph");
  EXPECT_FALSE(carriesComText(text));  // a success code without a graph

  Orvex::CFilterGraph graph;
  graph.addFilter(filter);
  EXPECT_TRUE(filter.isFilterGraphMember());
  // The filter enters the graph under the name its wrapper carries.
  EXPECT_EQ(filter.getFilterGraphName(), L"member");
  // Compares the platform graphs inside, as the wrapper returned need not be the one the filter
  // was added to.
  EXPECT_EQ(filter.getFilterGraph()->get().get(), graph.get().get());

  EXPECT_TRUE(SUCCEEDED(filter.removeFromGraph(graph)));
  EXPECT_FALSE(filter.isFilterGraphMember());
}

// Two wrappers of the same platform filter are equal whatever they are called. Otherwise the names
// decide, and then both have to be outside a graph or both inside one.
TEST(CFilterEquality, SameFilterOrSameNameInTheSameSituation) {
  auto a = twoInOneOut();
  auto b = twoInOneOut();
  CFilter a1(filterOf(a), L"one");
  CFilter a2(filterOf(a), L"other");
  CFilter b1(filterOf(b), L"one");
  CFilter b2(filterOf(b), L"two");
  EXPECT_TRUE(a1 == a2);  // same platform filter
  EXPECT_TRUE(a1 == b1);  // outside a graph: friendly names
  EXPECT_FALSE(a1 == b2);

  Orvex::CFilterGraph graph;
  graph.addFilter(a1);
  EXPECT_FALSE(a1 == b1);  // only one of them in a graph
  EXPECT_TRUE(a1 == a2);
  graph.addFilter(b1);  // the graph makes the taken name unique
  // Both were called "one"; inside the graph the second has to be renamed, which is what makes the
  // next comparison false.
  EXPECT_NE(b1.getFilterGraphName(), a1.getFilterGraphName());
  EXPECT_FALSE(a1 == b1);
  // Both wrap the same filter, so the different names and the new graph name do not matter.
  EXPECT_TRUE(b1 == b2);
}

TEST(CFilterDialogs, OnlyTheCompressorWrapperIsAsked) {
  // Offers the dialog interface but has another class, so the checks below show that the class is
  // looked at first and the dialogs are not even queried.
  auto plain = platform::makeComObject<DialogFilter>(uniqueGuid(), true);
  CFilter notCompressor(filterOf(plain), L"p");
  EXPECT_FALSE(notCompressor.isVCMFilter());
  EXPECT_FALSE(notCompressor.hasDialog());
  notCompressor.callDialog(nullptr);
  EXPECT_EQ(plain->dialogQueries, 0);
  EXPECT_TRUE(plain->shown.empty());

  auto codec = platform::makeComObject<DialogFilter>(CLSID_AVICo, true);
  CFilter compressor(filterOf(codec), L"c");
  EXPECT_TRUE(compressor.isVCMFilter());
  EXPECT_TRUE(compressor.hasDialog());
  // S_FALSE is a success code, yet it means "no dialog": the answer must be compared with S_OK and
  // not just tested for success.
  codec->queryResult = S_FALSE;
  EXPECT_FALSE(compressor.hasDialog());
  // Not a real window. It is passed through and compared, never used.
  HWND parent = reinterpret_cast<HWND>(0x1234);
  compressor.callDialog(parent);
  // Two queries from the hasDialog calls, made without a parent, and then the dialog itself with
  // the parent given. callDialog does not query first: there would be four entries otherwise.
  ASSERT_EQ(codec->shown.size(), 3u);
  EXPECT_EQ(codec->shown[0], std::make_pair(static_cast<int>(VfwCompressDialog_QueryConfig), HWND{nullptr}));
  EXPECT_EQ(codec->shown[2], std::make_pair(static_cast<int>(VfwCompressDialog_Config), parent));

  codec->showResult = E_FAIL;
  try {
    compressor.callDialog(parent);
    // A failing dialog throws the bare result code as a long and not a COrvexException, so callers
    // need a handler of that type.
    ADD_FAILURE() << "no long thrown";
  } catch (long code) {
    EXPECT_EQ(code, static_cast<long>(E_FAIL));
    // Failure codes have the top bit set; the code must keep its sign when it is thrown.
    EXPECT_LT(code, 0);
  }

  auto bare = platform::makeComObject<DialogFilter>(CLSID_AVICo, false);
  CFilter noDialogs(filterOf(bare), L"b");
  try {
    // For a compressor without the dialog interface the question itself throws; it does not answer
    // false.
    noDialogs.hasDialog();
    ADD_FAILURE() << "no long thrown";
  } catch (long code) {
    EXPECT_EQ(code, static_cast<long>(E_NOINTERFACE));
  }
}

TEST(CFilterClass, ThroughTheInterfaceTheClassIsZero) {
  const CLSID clsid = uniqueGuid();
  CFilter filter(filterOf(twoInOneOut(clsid)), L"c");
  Orvex::IFilterItf& unit = filter;
  EXPECT_EQ(filter.getCLSID(), clsid);
  // The same object gives two answers: the static type chooses the function, so a call through the
  // interface reaches the default and not the filter's own version.
  EXPECT_EQ(unit.getCLSID(), GUID_NULL);
}

TEST(CFilterRunControl, PassesStatesToThePlatformFilter) {
  auto object = twoInOneOut();
  CFilter filter(filterOf(object), L"r");
  filter.pause();
  EXPECT_EQ(filter.getState(100, Orvex::IFilterItf::eStateQueryDefault), State_Paused);
  filter.run();
  EXPECT_EQ(filter.getState(100, Orvex::IFilterItf::eStateQueryDefault), State_Running);
  filter.stop();
  // Asks the platform filter directly, so a state merely remembered by the wrapper would not pass.
  EXPECT_EQ(object->state(), State_Stopped);
}

TEST(CFilterNames, VendorInfoIsTheFiltersTextOrEmpty) {
  auto object = twoInOneOut();
  CFilter filter(filterOf(object), L"v");
  // A filter without vendor text gives an empty string and no error. The text set afterwards is
  // seen at once, so the first answer was not stored.
  EXPECT_EQ(filter.getVendorInfo(), L"");
  object->setVendorInfo(L"Pentavo Labs");
  EXPECT_EQ(filter.getVendorInfo(), L"Pentavo Labs");
}

TEST(CFilterConnect, HelpersGoThroughTheFiltersGraph) {
  CFilter source(filterOf(platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{outputPin(L"Out")})), L"src");
  CFilter sink(filterOf(twoInOneOut()), L"sink");
  // Both pins exist, so the call gets as far as the graph and fails there with 17.
  expectError([&] { source.connect(0, sink, 0); }, 17, "CFilter::getFilterGraph() const");
  // Still without a graph, but the missing pin is reported: the pins are looked up before the
  // graph, and error 15 wins.
  expectError([&] { source.connect(0, sink, 2); }, 15, "CFilter::getInputPin( unsigned int i ) const : pin not found");
  expectError([&] { source.disconnect(); }, 17, "CFilter::getFilterGraph() const");

  Orvex::CFilterGraph graph;
  graph.addFilter(source);
  graph.addFilter(sink);
  // The first index is an output of the source, the last an input of the sink, so "Out" goes to
  // "In B" and "In A" stays free.
  source.connect(0, sink, 1);
  EXPECT_TRUE(sink.getInputPin(1)->isConnected());
  EXPECT_FALSE(sink.getInputPin(0)->isConnected());
  EXPECT_EQ(source.getOutputPin(0)->getConnectedPin()->get().get(), sink.getInputPin(1)->get().get());

  // Parting the connection at the input frees the output at the other end as well.
  sink.disconnectInput(1);
  EXPECT_FALSE(source.getOutputPin(0)->isConnected());
  source.connectDirect(0, sink, 0);
  // Takes no index and covers the filter's connections; the one just made with connectDirect is
  // gone afterwards.
  source.disconnect();
  EXPECT_FALSE(sink.getInputPin(0)->isConnected());

  CFilter pinless(filterOf(platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{})), L"none");
  // Also in no graph, but with no pin to disconnect the graph is never asked for, so there is no
  // error 17 as there was for the source.
  EXPECT_NO_THROW(pinless.disconnect());
}

// A unit with fixed pin lists and no graph, for the interface's defaults.
class ListUnit : public Orvex::IFilterItf {
 public:
  explicit ListUnit(std::vector<CPin> in, std::vector<CPin> out) : in_(std::move(in)), out_(std::move(out)) {}
  bool isValid() const override { return true; }
  std::vector<CPin> getInputPins() const override { return in_; }
  std::vector<CPin> getOutputPins() const override { return out_; }
  // An empty pointer stands for "in no graph"; the interface's defaults must cope with it without
  // dereferencing.
  smart_ptr<Orvex::CFilterGraph> getFilterGraph() const override { return smart_ptr<Orvex::CFilterGraph>(); }
  void run() override {}
  void pause() override {}
  void stop() override {}
  _FilterState getState(unsigned long, tStateQuery) const override { return State_Stopped; }
  HRESULT addToGraph(Orvex::CFilterGraph&) override { return E_NOTIMPL; }
  HRESULT removeFromGraph(Orvex::CFilterGraph&) override { return E_NOTIMPL; }

 private:
  std::vector<CPin> in_, out_;
};

TEST(IFilterItfDefaults, DeriveFromThePinListsAndKnowNoGraph) {
  auto object = twoInOneOut();
  CPin a(pinOf(object->pinAt(0))), out(pinOf(object->pinAt(1))), b(pinOf(object->pinAt(2)));
  ListUnit unit({a, b}, {out});
  std::vector<CPin> all = unit.getAllPins();
  ASSERT_EQ(all.size(), 3u);
  // The default joins the two lists, inputs first, so "Out" comes last. A real filter lists its
  // pins in enumeration order, where it stands in the middle.
  EXPECT_TRUE(all[0] == a && all[1] == b && all[2] == out);
  EXPECT_EQ(unit.getInputPinCount(), 2u);
  EXPECT_TRUE(*unit.getInputPin(1) == b);
  try {
    unit.getOutputPin(1);
    ADD_FAILURE() << "no error 15";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 15u);
    // The text of an error thrown without a description of its own.
    EXPECT_STREQ(e.what(), "No desc av");
  }
  EXPECT_FALSE(unit.isFilterGraphMember());
  // EXPECT_THROW looks at the type alone, so the inner handler checks the number and throws again
  // for the outer one to see.
  EXPECT_THROW(
      try { unit.getFilterGraphName(); } catch (const COrvexException& e) {
        EXPECT_EQ(e.getErrorID(), 17u);
        throw;
      },
      COrvexException);
  EXPECT_EQ(unit.getCLSID(), GUID_NULL);
  // The default name is empty, so an empty string matches and any other does not.
  EXPECT_TRUE(unit == std::wstring());
  EXPECT_FALSE(unit == std::wstring(L"x"));
}

// One object to ask and the answers expected: `has` for hasPropertyPage, and `callError` for the
// text of the error that callPropertyPage throws in each case.
struct PageCase {
  const char* label;
  bool offersInterface;
  std::vector<GUID> pages;
  HRESULT getPagesResult;
  bool has;
  const char* callError;
};

TEST(PropertyPages, PresenceAndTheFrameThisPlatformLacks) {
  const GUID page = uniqueGuid();
  const PageCase cases[] = {
      {"two pages", true, {page, uniqueGuid()}, S_OK, true, "failed to initialize PropertyPage"},
      {"no pages", true, {}, S_OK, false, "failed to initialize PropertyPage"},
      {"GetPages fails", true, {page}, E_FAIL, false, "failed to initialize PropertyPage"},
      {"no interface", false, {}, S_OK, false, "failed to call PropertyPage"},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.label);
    smart_com<IUnknown> object;
    if (c.offersInterface) {
      // The smart pointer takes its own reference before the temporary is destroyed at the end of
      // the statement.
      object = smart_com<IUnknown>(platform::makeComObject<PropertyPageObject>(c.pages, c.getPagesResult).get());
    } else {
      object = smart_com<IUnknown>(static_cast<IBaseFilter*>(twoInOneOut().get()));
    }
    // A page counts as present just when the interface exists, GetPages succeeds and its list is
    // not empty.
    EXPECT_EQ(Orvex::hasPropertyPage(object), c.has);
    // Fails even where pages exist, as the frame to show them is lacking. The text tells a missing
    // interface from a frame that could not be set up; the number is 0 in both cases.
    const std::string text = expectError([&] { Orvex::callPropertyPage(object, nullptr); }, 0, c.callError);
    EXPECT_NE(text.find("core/Orvex/utils.cpp"), std::string::npos) << text;
  }
  // An empty pointer is a valid question, and the answer is no.
  EXPECT_FALSE(Orvex::hasPropertyPage(smart_com<IUnknown>()));
}

}  // namespace
}  // namespace filter_test
