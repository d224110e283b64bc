// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilterGraph: construction and the running object table, members, connecting, run control,
// the filter list, clock and start time.
#include "GraphSupport.h"

#include <platform/diagnostics.h>
#include <platform/rot.h>
#include <platform/system.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <sstream>

namespace {

using namespace graph_test;
using Orvex::CFilter;
using Orvex::CFilterGraph;
using Orvex::COrvexException;
using Orvex::CPin;
using Orvex::CVideoFormat;

// The expected name of the graph's entry in the running object table, made of the interface
// pointer and the process id. It needs a live graph, so tests that look for the entry after
// destruction keep the string.
std::wstring itemText(CFilterGraph& graph) {
  wchar_t text[128];
  std::swprintf(text, 128, L"!FilterGraph %08p pid %08x", static_cast<void*>(graph.get().get()), GetCurrentProcessId());
  return text;
}

// Counts matches instead of looking for one, so that a graph entered twice is noticed.
std::size_t rotCount(const std::wstring& name) {
  auto names = platform::runningObjectNames();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// ---- construction, running object table -------------------------------------------------

TEST(FilterGraphRot, DefaultGraphsAreRegisteredUnderTheirPointerAndPid) {
  CFilterGraph a, b;
  EXPECT_TRUE(a.isValid());
  // Both graphs live in the same process, so the names can differ only in the pointer part. The
  // pid suffix is compared separately below.
  const std::wstring ta = itemText(a), tb = itemText(b);
  EXPECT_NE(ta, tb);
  EXPECT_EQ(rotCount(ta), 1u);
  EXPECT_EQ(rotCount(tb), 1u);
  wchar_t pid[32];
  std::swprintf(pid, 32, L" pid %08x", GetCurrentProcessId());
  EXPECT_EQ(ta.substr(ta.size() - std::wcslen(pid)), pid);
  EXPECT_EQ(tb.substr(tb.size() - std::wcslen(pid)), pid);
}

TEST(FilterGraphRot, DestroyingAGraphRevokesItsEntry) {
  std::wstring text;
  {
    CFilterGraph graph;
    text = itemText(graph);
    {
      CFilterGraph copy(graph);
      EXPECT_EQ(copy.get().get(), graph.get().get());
      EXPECT_EQ(copy.getMediaEvent().get(), graph.getMediaEvent().get());
    }
    // Copies share the cookie, so the copy's end revoked the entry that both saw.
    EXPECT_EQ(rotCount(text), 0u);
    // Registering again after the revocation has to make a fresh entry, which the end of the outer
    // scope must then remove.
    graph.registerGraph();
    EXPECT_EQ(rotCount(text), 1u);
  }
  EXPECT_EQ(rotCount(text), 0u);
}

TEST(FilterGraphRot, WrappedGraphIsListedOnlyAfterRegisterGraphAndOnce) {
  CFilterGraph owner;
  // The default constructor has entered the graph already. Taking that entry out leaves the
  // wrapper below as the sole source of entries for this pointer.
  owner.deregisterGraph();
  const std::wstring text = itemText(owner);
  EXPECT_EQ(rotCount(text), 0u);
  {
    CFilterGraph wrapped(owner.get());
    EXPECT_EQ(rotCount(text), 0u);
    wrapped.registerGraph();
    // The second call in a row must not add a second entry.
    wrapped.registerGraph();
    EXPECT_EQ(rotCount(text), 1u);
    wrapped.deregisterGraph();
    EXPECT_EQ(rotCount(text), 0u);
    // Entered once more and left so, in order that the check after the scope tests the destructor
    // and not deregisterGraph.
    wrapped.registerGraph();
  }
  EXPECT_EQ(rotCount(text), 0u);
}

TEST(FilterGraphConstruction, EmptyHoldersThrowError24WithoutResultCode) {
  // Both constructors are expected to fail with the same text, which names the
  // smart_com<IGraphBuilder> form even for an empty IFilterGraph holder.
  for (auto make : std::vector<std::function<void()>>{[] { CFilterGraph g{smart_com<IGraphBuilder>()}; },
                                                      [] { CFilterGraph g{smart_com<IFilterGraph>()}; }}) {
    COrvexException e = expectError(24, make);
    // The comparison stops before the line number, so edits to FilterGraph.cpp do not break it.
    // "In file" follows directly after "pGraph == 0", which shows that no COM message was put in
    // between.
    EXPECT_EQ(std::string(e.what()).rfind("CFilterGraph::CFilterGraph( smart_com<IGraphBuilder> pGraph ) : pGraph == "
                                          "0\nIn file : core/Orvex/FilterGraph.cpp at line : ",
                                          0),
              0u)
        << e.what();
  }
}

TEST(FilterGraphConstruction, FromIFilterGraphWrapsTheSameGraph) {
  CFilterGraph owner;
  smart_com<IFilterGraph> fg = owner.get().query<IFilterGraph>();
  CFilterGraph wrapped(fg);
  EXPECT_EQ(wrapped.get().get(), owner.get().get());
  // A wrapper made from the raw interface gets a media event object of its own, whereas a copy of
  // a CFilterGraph shares the original's. Callbacks registered through one wrapper are thus not
  // found in the other.
  EXPECT_NE(wrapped.getMediaEvent().get(), owner.getMediaEvent().get());
}

// ---- members -----------------------------------------------------------------------------

TEST(FilterGraphMembers, AddListRemove) {
  CFilterGraph graph;
  EXPECT_TRUE(graph.getFilterList()->empty());
  CFilter a = source(L"A", MEDIASUBTYPE_YUY2), b = renderer(L"B", MEDIASUBTYPE_YUY2);
  graph.addFilter(a);
  graph.addFilter(b);
  auto list = graph.getFilterList();
  ASSERT_EQ(list->size(), 2u);
  std::vector<std::wstring> names;
  for (CFilter& f : *list) names.push_back(f.getFilterGraphName());
  // Sorted because the test does not fix the order in which the graph lists its filters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B"}));
  graph.removeFilter(a);
  ASSERT_EQ(graph.getFilterList()->size(), 1u);
  EXPECT_EQ(graph.getFilterList()->front().getFilterGraphName(), L"B");
}

TEST(FilterGraphMembers, FailuresCarryTheResultCode) {
  CFilterGraph graph;
  CFilter unjoinable = wrap(platform::makeComObject<gm_test::UnjoinableFilter>(), L"U");
  // This filter refuses to join a graph, so the failure comes from the platform's add call. Only
  // the text up to the COM message is compared, not the message itself.
  COrvexException add = expectError(21, [&] { graph.addFilter(unjoinable); });
  EXPECT_TRUE(
      contains(add.what(),
               "CFilterGraph::addFilter( CFilter& op2 ) : failed to add the filter to the graph\nCOM Error Message : "))
      << add.what();

  CFilter stranger = renderer(L"R", MEDIASUBTYPE_YUY2);
  // The renderer was never added, so removing it fails. Here the COM message is compared too and
  // has to be the one for VFW_E_NOT_FOUND.
  COrvexException remove = expectError(22, [&] { graph.removeFilter(stranger); });
  EXPECT_TRUE(contains(
      remove.what(),
      "CFilterGraph::removeFilter( CFilter& op2 ) : failed to add the filter to the graph\nCOM Error Message : " +
          Orvex::getCOMMessage(VFW_E_NOT_FOUND)))
      << remove.what();
}

TEST(FilterGraphMembers, RenderFileFailureNamesTheFile) {
  CFilterGraph graph;
  // The wide path must show up as narrow text inside the message. What the platform says about the
  // missing file is left open, since the comparison ends before it.
  COrvexException e = expectError(23, [&] { graph.renderFile(L"/nonexistent/clip.avi"); });
  EXPECT_EQ(std::string(e.what()).rfind("CFilterGraph::renderFile( /nonexistent/clip.avi ) : failed to create a graph "
                                        "from file\nCOM Error Message : ",
                                        0),
            0u)
      << e.what();
}

// ---- connecting --------------------------------------------------------------------------

// Subtypes nobody else registers, so the platform's own transforms never fit.
struct Subtypes {
  // The values are created anew with each fixture object, and gtest makes one such object per
  // test, so a converter registered in one test cannot fit the pins of another.
  GUID x = gm_test::uniqueGuid(), y = gm_test::uniqueGuid(), z = gm_test::uniqueGuid(), w = gm_test::uniqueGuid();
};

class Connecting : public ::testing::Test {
 protected:
  void add(CFilter& f) { graph.addFilter(f); }
  CFilterGraph graph;
  Subtypes t;
};

TEST_F(Connecting, DirectConnectionInsertsNothing) {
  Ends ends(graph, t.x, t.x);
  CPin o = ends.o, i = ends.i;
  graph.connect(o, i);
  EXPECT_TRUE(o.isConnected());
  EXPECT_EQ(*o.getConnectedPin(), i);
  // Still two filters: the graph put nothing between the pins.
  EXPECT_EQ(graph.getFilterList()->size(), 2u);
}

TEST_F(Connecting, IntelligentConnectionMayInsertARegisteredTransform) {
  auto reg = orvex_test::registerConverter(L"X to Y", MERIT_NORMAL, t.x, t.y);
  Ends ends(graph, t.x, t.y);
  CPin o = ends.o, i = ends.i;
  // Source and renderer share no subtype, so a direct link is ruled out first. What connects them
  // afterwards must be the converter.
  EXPECT_FALSE(graph.test_connectDirect(o, i));
  graph.connect(o, i);
  EXPECT_TRUE(o.isConnected());
  // The source is now joined to the converter's input and not to i, and the graph has grown from 2
  // filters to 3.
  EXPECT_FALSE(*o.getConnectedPin() == i);
  EXPECT_EQ(graph.getFilterList()->size(), 3u);
}

TEST_F(Connecting, UnconnectablePinsThrowError4WithCode) {
  Ends ends(graph, t.x, t.y);
  CPin o = ends.o, i = ends.i;
  COrvexException e = expectError(4, [&] { graph.connect(o, i); });
  EXPECT_TRUE(contains(
      e.what(), "CFilterGraph::connect( CPin& src, CPin& dest ) : failed to connect the pins\nCOM Error Message : "))
      << e.what();
  // The direct forms report the same error id but name their own function, so the text tells which
  // of the calls failed.
  e = expectError(4, [&] { graph.connectDirect(o, i); });
  EXPECT_TRUE(contains(
      e.what(),
      "CFilterGraph::connectDirect( CPin& src, CPin& dest ) : failed to connect the pins\nCOM Error Message : "));
  e = expectError(4, [&] { graph.connectDirect(o, i, format(t.y)); });
  EXPECT_TRUE(contains(e.what(), "CFilterGraph::connectDirect( CPin& src, CPin& dest ) : failed to connect the pins"));
  // After three failed attempts the pin must be free again. The test_ forms try the same pair but
  // report failure as false instead of throwing.
  EXPECT_FALSE(o.isConnected());
  EXPECT_FALSE(graph.test_connect(o, i));
  EXPECT_FALSE(graph.test_connectEmpty(o, i));
}

TEST_F(Connecting, AlreadyConnectedPinsThrowError26WithEitherSpellingAndTrace) {
  // S and R get connected, while the input of R2 stays free. Each case below then pairs one busy
  // pin with one free pin.
  CFilter s = source(L"S", t.x), r = renderer(L"R", t.x), r2 = renderer(L"R2", t.x);
  add(s);
  add(r);
  add(r2);
  CPin o = out(s), i = in(r), free = in(r2);
  graph.connectDirect(o, i, format(t.x));
  EXPECT_EQ(*o.getConnectedPin(), i);

  std::wstring traced;
  // The sink writes to a local string, so the previous sink has to be put back before the test
  // ends.
  platform::diag::Sink previous = platform::diag::setCaptureSink([&](std::wstring_view text) { traced += text; });
  // Both spellings are compared letter for letter, so changing either one in the library's message
  // fails this test. Which one appears depends on the form called: the connect forms that take a
  // format give the second, the others the first.
  const std::string withoutFormat = "pins allready connected";
  const std::string withFormat = "pins already connected";
  struct Case {
    std::function<void()> call;
    // A reference, so the two strings must outlive the list of cases.
    const std::string& spelling;
  };
  const CVideoFormat fx = format(t.x);
  std::vector<Case> cases = {
      {[&] { graph.connect(o, free); }, withoutFormat},
      {[&] { graph.connectDirect(o, free); }, withoutFormat},
      {[&] { graph.connectDirect(free, i, fx); }, withoutFormat},  // the destination is the connected one
      {[&] { graph.connect(o, free, fx); }, withFormat},
      {[&] { graph.connect(o, fx, free); }, withFormat},
      {[&] { graph.connect(o, fx, free, fx); }, withFormat},
  };
  for (const Case& c : cases) {
    // Cleared for each case; otherwise a trace left by an earlier call with the same spelling
    // could satisfy the check.
    traced.clear();
    COrvexException e = expectError(26, c.call);
    // All six forms are expected to name the same signature, even connectDirect and the connect
    // without a format.
    const std::string expected =
        "CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& inType ) : " + c.spelling +
        "\nIn file : core/Orvex/FilterGraph.cpp at line : ";
    EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    EXPECT_NE(traced.find(L"CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& inType ) " +
                          Orvex::strStringToWChar(c.spelling)),
              std::wstring::npos)
        << Orvex::strWCharToString(traced);
  }
  platform::diag::setCaptureSink(previous);
  // The pin that was free took part in every case and is still free, so the calls threw before
  // they linked anything.
  EXPECT_FALSE(free.isConnected());
}

TEST_F(Connecting, FormatConnectEndsBeforeSearchingWhenIntelligentConnectWorks) {
  // MERIT_NORMAL lets the platform's own intelligent connect use the converter. The connection
  // below can then be made without the library's search.
  auto reg = orvex_test::registerConverter(L"X to Y normal", MERIT_NORMAL, t.x, t.y);
  Ends ends(graph, t.x, t.y);
  CPin o = ends.o, i = ends.i;
  // The destination format names a type nobody offers: a search could not succeed.
  graph.connect(o, i, format(t.w));
  EXPECT_TRUE(i.isConnected());
}

// The three format forms through a transform only the search sees (MERIT_DO_NOT_USE is below
// what the intelligent connect inserts).
TEST_F(Connecting, SearchInsertsTheInterveningFilterInEveryFormatForm) {
  auto reg = orvex_test::registerConverter(L"X to Y hidden", MERIT_DO_NOT_USE, t.x, t.y);
  // The lambdas below capture these formats by reference, so they have to live as long as forms.
  const CVideoFormat fx = format(t.x), fy = format(t.y);
  const std::vector<std::function<void(CPin&, CPin&)>> forms = {
      [&](CPin& o, CPin& i) { graph.connect(o, i, fy); },
      [&](CPin& o, CPin& i) { graph.connect(o, fx, i); },
      [&](CPin& o, CPin& i) { graph.connect(o, fx, i, fy); },
  };
  for (std::size_t n = 0; n < forms.size(); ++n) {
    // Filters of earlier rounds stay in the graph, so each round uses new ones with numbered
    // names.
    CFilter s = source(L"S" + std::to_wstring(n), t.x), r = renderer(L"R" + std::to_wstring(n), t.y);
    add(s);
    add(r);
    CPin o = out(s), i = in(r);
    // Taken after this round's pair was added, so exactly one more filter may appear. The count
    // goes from 2 to 3 in the first round, from 5 to 6 in the second and from 8 to 9 in the third.
    const std::size_t before = graph.getFilterList()->size();
    // Shows that the platform cannot join the pins by itself, so the connection that follows is
    // owed to the search.
    EXPECT_FALSE(graph.test_connect(o, i)) << n;
    forms[n](o, i);
    ASSERT_TRUE(o.isConnected()) << n;
    ASSERT_TRUE(i.isConnected()) << n;
    // Both pins must lead to the same filter. That proves a single filter in between, where a
    // connected state alone could hide a longer chain.
    CFilter middle = *i.getConnectedPin()->getFilter();
    EXPECT_EQ(*o.getConnectedPin()->getFilter(), middle) << n;
    EXPECT_EQ(graph.getFilterList()->size(), before + 1) << n;
  }
}

TEST_F(Connecting, SearchWhereCandidatesTakeTheSourceButMissTheDestinationThrows27) {
  // Candidates producing Z: the converter and the wildcard sample grabber. The destination
  // takes only W.
  auto reg = orvex_test::registerConverter(L"X to Z", MERIT_DO_NOT_USE, t.x, t.z);
  Ends ends(graph, t.x, t.w);
  CPin o = ends.o, i = ends.i;
  // The converter accepts X from the source, but its Z output does not fit a destination that
  // takes W. Error 27 marks this case, where the first link worked and the second did not; error
  // 28 in the next test marks a search that never got past the first link.
  COrvexException e = expectError(27, [&] { graph.connect(o, i, format(t.z)); });
  EXPECT_EQ(std::string(e.what()).rfind("CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& ) : no "
                                        "filter for the source format found\nIn file : core/Orvex/FilterGraph.cpp",
                                        0),
            0u)
      << e.what();
  EXPECT_FALSE(o.isConnected());
  EXPECT_FALSE(i.isConnected());
  EXPECT_EQ(graph.getFilterList()->size(), 2u);  // every candidate taken out again
}

TEST_F(Connecting, SearchWhereNoCandidateTakesTheSourceThrows28) {
  // The source cannot give W, so no candidate's input links with it.
  auto reg = orvex_test::registerConverter(L"W to Y", MERIT_DO_NOT_USE, t.w, t.y);
  Ends ends(graph, t.x, t.y);
  CPin o = ends.o, i = ends.i;
  // The requested format W makes the converter from W to Y look suitable, yet the source offers X
  // alone, so the link to the converter's input fails and the result is 28, not 27.
  COrvexException e = expectError(28, [&] { graph.connect(o, format(t.w), i); });
  EXPECT_EQ(std::string(e.what()).rfind("CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& ) : no "
                                        "intervening filter found\nIn file : ",
                                        0),
            0u)
      << e.what();
  EXPECT_FALSE(o.isConnected());
  // Just source and renderer are left, so the rejected candidates were taken out again here as
  // well.
  EXPECT_EQ(graph.getFilterList()->size(), 2u);
}

TEST_F(Connecting, CandidateWithoutInputPinEndsTheSearchWithError15) {
  // A registered filter whose mapper data promise pins it does not have.
  platform::RegisteredPin pinIn, pinOut;
  // These entries describe X in and Z out, which is what the search below asks for, so the filter
  // is picked on its registration data before its real pins are seen.
  pinIn.mediaTypes = {{MEDIATYPE_Video, t.x}};
  pinOut.output = true;
  pinOut.mediaTypes = {{MEDIATYPE_Video, t.z}};
  // The factory passes on a reference obtained through QueryInterface, so the object survives the
  // temporary holder that created it.
  gm_test::Registration reg(L"pinless", MERIT_DO_NOT_USE + 0x100, {pinIn, pinOut}, [](REFIID riid, void** ppv) {
    return platform::makeComObject<gm_test::PlainFilter>()->QueryInterface(riid, ppv);
  });
  Ends ends(graph, t.x, t.w);
  CPin o = ends.o, i = ends.i;
  // The error arises when the candidate is asked for its input pin. It leaves connect at once
  // instead of making the search go on to the next candidate.
  expectError(15, [&] { graph.connect(o, format(t.x), i, format(t.z)); });
  EXPECT_EQ(graph.getFilterList()->size(), 3u);  // the candidate stays behind
}

TEST_F(Connecting, TestConnectEmptyWithFormatsConnectsWhenNeitherPinHasAStreamConfig) {
  Ends ends(graph, t.x, t.x);
  CPin o = ends.o, i = ends.i;
  // Neither end offers or takes Y. Without a stream configuration there is nowhere to set the
  // format, so it has no effect and the pins connect with X, which both share.
  EXPECT_TRUE(graph.test_connectEmpty(o, format(t.y), i, format(t.y)));
  EXPECT_TRUE(i.isConnected());
}

// A source with a stream configuration (320x240 to 640x480 YUY2) and a sink taking YUY2.
struct ConfigPair {
  // The advertised range and the sizes the pin really accepts are set apart. With just 320x240
  // accepted, 640x480 lies within the advertised range and is still refused, which the test of a
  // refused format needs.
  explicit ConfigPair(std::vector<SIZE> accepted) {
    orvex_test::ConfigSourceSettings settings;
    settings.caps.push_back(orvex_test::streamCap(MEDIASUBTYPE_YUY2, {320, 240}, {640, 480}, 8, 8));
    settings.acceptedSizes = std::move(accepted);
    // The pin starts at 320x240, so any other connected size proves that a format was set.
    settings.initialFormat = orvex_test::videoType(MEDIASUBTYPE_YUY2, 320, 240);
    object = platform::makeComObject<orvex_test::ConfigSource>(std::move(settings));
    src = wrap(object, L"Config");
    std::vector<orvex_test::PinPlan> pins = {orvex_test::inputPin(L"In")};
    pins[0].subtypes = {MEDIASUBTYPE_YUY2};
    sink = pinSet(L"Sink", pins);
  }
  // Kept next to the wrapper because the log of set formats can be read only from the platform
  // object.
  ComPtr<orvex_test::ConfigSource> object;
  CFilter src, sink;
};

// Reads the size actually agreed on for a connected pin. ConnectionMediaType hands the caller a
// format block to release, so mt is freed before returning.
SIZE connectedSize(CPin& pin) {
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(pin.get()->ConnectionMediaType(&mt), S_OK);
  Orvex::CVideoFormat f(mt, -1);
  Orvex::CMediaTypeImpl::freeMediaType(mt);
  return f.getSize();
}

TEST_F(Connecting, FormatIsSetOnThePinWithTheStreamConfigBeforeConnecting) {
  ConfigPair p({{320, 240}, {640, 480}});
  add(p.src);
  add(p.sink);
  CPin o = out(p.src), i = in(p.sink);
  ASSERT_TRUE(o.hasStreamConfig());
  graph.connect(o, i, Orvex::CVideoFormat(orvex_test::videoType(MEDIASUBTYPE_YUY2, 640, 480).get(), -1));
  // One log entry of width 640 means the format was set exactly once. The connected width of 640,
  // against the initial 320, shows that it was in force when the pins were joined.
  ASSERT_EQ(p.object->setFormatLog().size(), 1u);
  EXPECT_EQ(p.object->setFormatLog()[0].cx, 640);
  EXPECT_EQ(connectedSize(o).cx, 640);
}

TEST_F(Connecting, RefusedFormatIsIgnoredAndTheCurrentOneConnects) {
  ConfigPair p({{320, 240}});
  add(p.src);
  add(p.sink);
  CPin o = out(p.src), i = in(p.sink);
  // setVideoFormat's error 10 is swallowed; the intelligent connection uses 320x240.
  EXPECT_TRUE(graph.test_connectEmpty(
      o, Orvex::CVideoFormat(orvex_test::videoType(MEDIASUBTYPE_YUY2, 640, 480).get(), -1), i, format(t.x)));
  // The log holds the refused attempt as well, so one entry proves that 640x480 was really tried
  // before the connection fell back to 320.
  EXPECT_EQ(p.object->setFormatLog().size(), 1u);
  EXPECT_EQ(connectedSize(o).cx, 320);
}

TEST_F(Connecting, TestConnectEmptyWithTwoStreamConfigsTriesNothing) {
  ConfigPair a({{320, 240}}), b({{320, 240}});
  add(a.src);
  add(b.src);
  CPin oa = out(a.src), ob = out(b.src);
  const Orvex::CVideoFormat f(orvex_test::videoType(MEDIASUBTYPE_YUY2, 320, 240).get(), -1);
  // Both pins have a stream configuration, and the call gives up before touching either: the logs
  // stay empty although 320x240 would have been accepted by both.
  EXPECT_FALSE(graph.test_connectEmpty(oa, f, ob, f));
  EXPECT_TRUE(a.object->setFormatLog().empty());
  EXPECT_TRUE(b.object->setFormatLog().empty());
  EXPECT_FALSE(oa.isConnected());
  EXPECT_FALSE(ob.isConnected());
}

TEST_F(Connecting, DisconnectBreaksBothSidesAndIgnoresUnconnectedPins) {
  Ends ends(graph, t.x, t.x);
  CPin o = ends.o, i = ends.i;
  graph.disconnect(o);  // nothing to do
  graph.connect(o, i);
  // Called on the input although the connection was made from the output; either end will do, and
  // both must come free.
  graph.disconnect(i);
  EXPECT_FALSE(o.isConnected());
  EXPECT_FALSE(i.isConnected());
  graph.connect(o, i);  // both sides free again
  EXPECT_TRUE(o.isConnected());
}

TEST_F(Connecting, DisconnectWhileRunningThrowsError5) {
  Ends ends(graph, t.x, t.x);
  CPin o = ends.o, i = ends.i;
  graph.connect(o, i);
  graph.startGraph();
  // The platform does not break connections while the filters are active, and the refusal comes
  // back as error 5. The expected text has an empty line before the COM message, unlike the other
  // messages in these tests.
  COrvexException e = expectError(5, [&] { graph.disconnect(o); });
  EXPECT_TRUE(
      contains(e.what(), "CFilterGraph::disconnect( CPin& op1 ) : failed to disconnect\n\nCOM Error Message : "))
      << e.what();
  graph.stopGraph();
}

// ---- run control -------------------------------------------------------------------------

TEST(FilterGraphRun, RunPauseStopReachTheFilters) {
  CFilterGraph graph;
  Ends ends(graph, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2);
  CPin o = ends.o, i = ends.i;
  graph.connect(o, i);
  graph.startGraph();
  // The renderer is asked after the start and the source after pause and stop, so between them the
  // checks cover both ends of the chain.
  EXPECT_EQ(ends.r.getState(1000, Orvex::IFilterItf::eStateQueryDefault), State_Running);
  graph.pauseGraph();
  EXPECT_EQ(ends.s.getState(1000, Orvex::IFilterItf::eStateQueryDefault), State_Paused);
  graph.stopGraph();
  EXPECT_EQ(ends.s.getState(1000, Orvex::IFilterItf::eStateQueryDefault), State_Stopped);
}

// The refusing filter's hooks live in the platform object, so the test keeps that too.
struct Refusing {
  // Must stay above filter: members are initialised in the order they are declared, and filter
  // wraps this object.
  ComPtr<gm_test::TestRenderer> object = platform::makeComObject<gm_test::TestRenderer>(std::vector<GUID>{});
  CFilter filter = wrap(object, L"Refuser");
};

TEST(FilterGraphRun, FailedStartTracesTheDumpThrows19AndLeavesTheGraphStopped) {
  CFilterGraph graph;
  Refusing r;
  // The refusal is set for the running state, so it is the start itself that fails.
  r.object->hooks.refuse = State_Running;
  graph.addFilter(r.filter);

  std::wstring traced;
  platform::diag::Sink previous = platform::diag::setCaptureSink([&](std::wstring_view text) { traced += text; });
  COrvexException e = expectError(19, [&] { graph.startGraph(); });
  // The old sink is back before the checks, so later output, including that of the dump below,
  // does not get into traced.
  platform::diag::setCaptureSink(previous);
  EXPECT_TRUE(contains(e.what(), "CFilterGraph::startGraph() : failed to start the graph\nCOM Error Message : " +
                                     Orvex::getCOMMessage(E_FAIL)))
      << e.what();
  // A failed start must not leave the filter paused halfway.
  EXPECT_EQ(r.filter.getState(1000, Orvex::IFilterItf::eStateQueryDefault), State_Stopped);

  std::wostringstream dump;
  // The dump made after the failure has to equal the one traced at the start, so the failed
  // attempt may not have changed the filters or their connections.
  graph.dump(dump);
  EXPECT_NE(traced.find(L"\nGraph to be started :\n\n" + dump.str() + L"\n"), std::wstring::npos)
      << Orvex::strWCharToString(traced);
}

TEST(FilterGraphRun, FailedPauseThrows18) {
  CFilterGraph graph;
  Refusing r;
  r.object->hooks.refuse = State_Paused;
  graph.addFilter(r.filter);
  COrvexException e = expectError(18, [&] { graph.pauseGraph(); });
  EXPECT_TRUE(contains(e.what(), "CFilterGraph::pauseGraph() : failed to pause the graph\nCOM Error Message : "))
      << e.what();
  graph.stopGraph();  // stopping a stopped graph succeeds
}

// A frame callback that stops the graph while the program stops it too: neither waits for
// the other, and the graph ends stopped.
TEST(FilterGraphRun, StopGraphFromTheProgramAndAFrameCallbackTogether) {
  CFilterGraph graph;
  CFilter s = source(L"S", MEDIASUBTYPE_YUY2), g(CLSID_SampleGrabber, L"Grabber");
  CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  graph.addFilter(s);
  graph.addFilter(g);
  graph.addFilter(r);
  CPin so = out(s), gi = in(g), go = out(g), ri = in(r);
  graph.connectDirect(so, gi);
  graph.connectDirect(go, ri);
  ComPtr<ISampleGrabber> grabber;
  ASSERT_EQ(g.get()->QueryInterface(IID_ISampleGrabber, grabber.putVoid()), S_OK);
  ComPtr<gm_test::OneShotCallback> callback = platform::makeComObject<gm_test::OneShotCallback>();
  ASSERT_EQ(grabber->SetCallback(callback.get(), 0), S_OK);

  // The outcome depends on how the two threads meet, so the meeting is repeated 200 times with
  // fresh signals.
  for (int i = 0; i < 200; ++i) {
    struct Round {
      gm_test::Signal inCallback, go, done;
      std::atomic<bool> stopped{false};
    };
    // Shared with the callback through a copied pointer, so the streaming thread can still use the
    // signals if it finishes after this round's scope has ended.
    auto round = std::make_shared<Round>();
    callback->arm([round, &graph] {
      round->inCallback.raise();
      round->go.waitFor(10000);
      try {
        // This call runs on the streaming thread. An exception is caught there, and stopped stays
        // false, so the failure is reported by the test thread; done is raised in both cases.
        graph.stopGraph();
        round->stopped = true;
      } catch (const COrvexException&) {
      }
      round->done.raise();
    });
    graph.startGraph();
    // The program goes on only when the callback is known to be inside the streaming thread, held
    // there until go is raised.
    ASSERT_TRUE(round->inCallback.waitFor(10000)) << i;
    gm_test::finishesOrExit("stopGraph from the program and a frame callback", [&] {
      // Releasing the callback directly before the program's own stop makes the two calls overlap.
      // Raising go after stopGraph would leave the callback waiting while the program waits for
      // it.
      round->go.raise();
      graph.stopGraph();
      round->done.waitFor(10000);
    });
    ASSERT_TRUE(round->stopped) << i << ": stopGraph threw on the streaming thread";
    OAFilterState state = -1;
    // GetState gives S_OK only once the change of state is complete, so this also rules out a stop
    // that is still pending.
    ASSERT_EQ(graph.get().query<IMediaControl>()->GetState(5000, &state), S_OK) << i;
    ASSERT_EQ(state, State_Stopped) << i;
  }
  grabber->SetCallback(nullptr, 0);
}

// ---- clock and start time ----------------------------------------------------------------

TEST(FilterGraphClock, SetGetAndDefault) {
  CFilterGraph graph;
  // An empty holder is a valid argument and means running without a clock. It differs from the
  // call without arguments further down, which chooses the default clock.
  graph.setReferenceClock(smart_com<IReferenceClock>());
  EXPECT_TRUE(graph.getReferenceClock().isNull());

  ComPtr<gm_test::ManualClock> manual = platform::makeComObject<gm_test::ManualClock>();
  graph.setReferenceClock(smart_com<IReferenceClock>(manual.get()));
  EXPECT_EQ(graph.getReferenceClock().get(), manual.get());

  graph.setReferenceClock();
  EXPECT_FALSE(graph.getReferenceClock().isNull());
}

TEST(FilterGraphClock, StartTimeFollowsTheClockAtRun) {
  CFilterGraph graph;
  ComPtr<gm_test::ManualClock> manual = platform::makeComObject<gm_test::ManualClock>();
  // Set before the run, because the start time is taken from the clock when the graph starts. In
  // units of 100 ns this is 0.5 s.
  manual->now = 5'000'000;
  graph.setReferenceClock(smart_com<IReferenceClock>(manual.get()));
  CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  graph.addFilter(r);
  graph.startGraph();
  const __int64 start = graph.getGraphStartReferenceTime();
  EXPECT_GE(start, 5'000'000);
  // The start may lie a little after the clock's time, since the graph can allow its filters some
  // lead. Anything from 0.5 s up to just under 1.5 s passes.
  EXPECT_LT(start, 5'000'000 + 10'000'000);
  graph.stopGraph();
}

TEST(FilterGraphClock, FailingCallsThrowTheResultCodeAsErrorId) {
  CFilterGraph graph;
  // No run yet: no start time.
  expectError(static_cast<unsigned int>(VFW_E_WRONG_STATE), [&] { graph.getGraphStartReferenceTime(); });
  CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  graph.addFilter(r);
  graph.startGraph();
  // The clock of a running graph cannot change.
  ComPtr<gm_test::ManualClock> manual = platform::makeComObject<gm_test::ManualClock>();
  COrvexException e = expectError(static_cast<unsigned int>(VFW_E_NOT_STOPPED),
                                  [&] { graph.setReferenceClock(smart_com<IReferenceClock>(manual.get())); });
  // These calls use the result code itself as the error id, and the text is then this fixed phrase
  // with no function name or COM message in it.
  EXPECT_STREQ(e.what(), "No desc av");
  // Choosing the default clock is refused in the same way while the graph runs.
  expectError(static_cast<unsigned int>(VFW_E_NOT_STOPPED), [&] { graph.setReferenceClock(); });
  graph.stopGraph();
}

}  // namespace
