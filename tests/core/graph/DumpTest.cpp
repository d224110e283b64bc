// SPDX-License-Identifier: LGPL-2.1-or-later
// The text dumps of graphs, filters and pins.
#include "GraphSupport.h"

#include <sstream>

namespace {

using namespace graph_test;
using Orvex::CFilter;
using Orvex::CFilterGraph;
using Orvex::CPin;

// The final newline yields no extra empty entry, so "<Graph>\n</Graph>\n" gives two items. Counts
// in the tests are therefore counts of written lines, and a missing last newline would go unseen
// here; EmptyGraph compares the raw text instead.
std::vector<std::wstring> lines(const std::wstring& text) {
  std::vector<std::wstring> result;
  std::wistringstream in(text);
  for (std::wstring line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Builds the expected line from the filter's own graph name and CLSID. The blank between clsid and
// the equals sign is part of the format the dump is held to.
std::wstring xgr(CFilter& f) {
  return L"<Filter id=\"" + f.getFilterGraphName() + L"\" clsid =\"" + Orvex::strGUID(f.getCLSID()) + L"\" />";
}

std::wstring graphDump(CFilterGraph& g) {
  std::wostringstream out;
  g.dump(out);
  return out.str();
}

TEST(GraphDump, EmptyGraph) {
  CFilterGraph graph;
  EXPECT_EQ(graphDump(graph), L"<Graph>\n</Graph>\n");
}

// The two filter lines are expected in whatever order getFilterList returns, because the dump has
// to follow that list and not the order of the addFilter calls.
TEST(GraphDump, SourceToRendererInListOrderThenTheConnection) {
  CFilterGraph graph;
  CFilter s = source(L"Src", MEDIASUBTYPE_YUY2), r = renderer(L"Ren", MEDIASUBTYPE_YUY2);
  graph.addFilter(r);  // the renderer may come first in the list
  graph.addFilter(s);
  CPin o = out(s), i = in(r);
  // Both ends take YUY2, so the connection is expected to be direct. A filter put between them
  // would change the line count and the connect line.
  graph.connect(o, i);

  std::vector<std::wstring> expected = {L"<Graph>"};
  smart_ptr<std::vector<CFilter>> list = graph.getFilterList();
  for (CFilter& f : *list) expected.push_back(xgr(f));
  expected.push_back(L"<connect direct=\"yes\" src=\"Src\" srcpin=\"" + o.getName() + L"\" dest=\"Ren\" destpin=\"" +
                     i.getName() + L"\" />");
  expected.push_back(L"</Graph>");
  EXPECT_EQ(lines(graphDump(graph)), expected);
  // One opening tag, two filters, one connection and one closing tag make 5. Without this check a
  // filter list that came back too short could shrink the expected text and the dump alike and
  // still pass.
  EXPECT_EQ(expected.size(), 5u);
}

TEST(GraphDump, UnconnectedFiltersGiveNoConnectionLine) {
  CFilterGraph graph;
  CFilter a = renderer(L"A", MEDIASUBTYPE_YUY2), b = renderer(L"B", MEDIASUBTYPE_YUY2);
  graph.addFilter(a);
  graph.addFilter(b);
  std::vector<std::wstring> got = lines(graphDump(graph));
  // The assertion guards the indexes below: opening tag, two filter lines, closing tag.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], L"<Graph>");
  // rfind with position 0 can match only at the start, so this is a prefix test. Names are left
  // out because either filter may come first.
  EXPECT_EQ(got[1].rfind(L"<Filter id=\"", 0), 0u);
  EXPECT_EQ(got[2].rfind(L"<Filter id=\"", 0), 0u);
  EXPECT_EQ(got[3], L"</Graph>");
}

TEST(GraphDump, ChainIsWrittenFromItsHeadWhicheverFilterComesFirst) {
  CFilterGraph graph;
  auto reg = orvex_test::registerConverter(L"dump converter", MERIT_DO_NOT_USE, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24);
  CFilter s = source(L"S", MEDIASUBTYPE_YUY2), r = renderer(L"R", MEDIASUBTYPE_RGB24);
  CFilter t = wrap(platform::makeComObject<gm_test::TestInPlace>(), L"T");
  // The filters are added tail first, so a dump that simply walked from the first added filter
  // would begin at R and miss the chain.
  graph.addFilter(r);
  graph.addFilter(t);
  graph.addFilter(s);
  CPin so = out(s), ti = in(t), to = out(t), ri = in(r);
  graph.connect(so, ti);
  Orvex::CVideoFormat rgb(gm_test::videoType(MEDIASUBTYPE_RGB24).get(), -1);
  // T passes YUY2 through; a converter (the platform's or, failing that, the registered one
  // through the search) goes between T and R.
  graph.connect(to, ri, rgb);
  std::vector<std::wstring> got = lines(graphDump(graph));
  // One opening tag, four filters (S, T, R and the inserted converter), three connections and the
  // closing tag give 9 lines. Filters thus sit at indexes 1 to 4 and connections at 5 to 7.
  ASSERT_EQ(got.size(), 1u + 4u + 3u + 1u);
  // S -> T -> converter -> R, depth first from the head S.
  EXPECT_NE(got[5].find(L"src=\"S\""), std::wstring::npos);
  EXPECT_NE(got[5].find(L"dest=\"T\""), std::wstring::npos);
  // The converter's own name is not checked, since it depends on which converter was chosen. The
  // middle line is known by its source T and the last one by its destination R.
  EXPECT_NE(got[6].find(L"src=\"T\""), std::wstring::npos);
  EXPECT_NE(got[7].find(L"dest=\"R\""), std::wstring::npos);
}

// S feeds M through two pins and M feeds R, so there are three real connections but four expected
// lines. The walk goes S.o1 to M, on to R, back to S.o2 to M, and on to R again. Remembering
// visited filters in the dump would drop the last line and break this.
TEST(GraphDump, FilterFedThroughTwoBranchesHasItsDownstreamWrittenTwice) {
  CFilterGraph graph;
  CFilter s = pinSet(L"S", {orvex_test::outputPin(L"o1"), orvex_test::outputPin(L"o2")});
  CFilter m = pinSet(L"M", {orvex_test::inputPin(L"i1"), orvex_test::inputPin(L"i2"), orvex_test::outputPin(L"o")});
  CFilter r = pinSet(L"R", {orvex_test::inputPin(L"i")});
  for (CFilter* f : {&r, &m, &s}) graph.addFilter(*f);
  CPin s1 = out(s, 0), s2 = out(s, 1), m1 = in(m, 0), m2 = in(m, 1), mo = out(m), ri = in(r);
  // Direct connections keep other filters out of the graph, which the fixed offset of the
  // connection lines below relies on.
  graph.connectDirect(s1, m1);
  graph.connectDirect(s2, m2);
  graph.connectDirect(mo, ri);
  std::vector<std::wstring> got = lines(graphDump(graph));
  // The first four lines are the opening tag and the three filters, and the last is the closing
  // tag. What lies between is the connections alone.
  const std::vector<std::wstring> connections(got.begin() + 4, got.end() - 1);
  EXPECT_EQ(connections,
            (std::vector<std::wstring>{L"<connect direct=\"yes\" src=\"S\" srcpin=\"o1\" dest=\"M\" destpin=\"i1\" />",
                                       L"<connect direct=\"yes\" src=\"M\" srcpin=\"o\" dest=\"R\" destpin=\"i\" />",
                                       L"<connect direct=\"yes\" src=\"S\" srcpin=\"o2\" dest=\"M\" destpin=\"i2\" />",
                                       L"<connect direct=\"yes\" src=\"M\" srcpin=\"o\" dest=\"R\" destpin=\"i\" />"}));
}

TEST(GraphDump, CategoryNames) {
  // The names are compared exactly, including the trailing blanks after STILL and VBI, so trimming
  // the output would fail here. The last row uses a fresh GUID that matches no category, for which
  // the dump writes n/a.
  const std::vector<std::pair<GUID, std::wstring>> table = {
      {PIN_CATEGORY_ANALOGVIDEOIN, L"PIN_CATEGORY_ANALOGVIDEOIN"},
      {PIN_CATEGORY_CAPTURE, L"PIN_CATEGORY_CAPTURE"},
      {PIN_CATEGORY_CC, L"PIN_CATEGORY_CC"},
      {PIN_CATEGORY_EDS, L"PIN_CATEGORY_EDS"},
      {PIN_CATEGORY_NABTS, L"PIN_CATEGORY_NABTS"},
      {PIN_CATEGORY_PREVIEW, L"PIN_CATEGORY_PREVIEW"},
      {PIN_CATEGORY_STILL, L"PIN_CATEGORY_STILL "},
      {PIN_CATEGORY_TELETEXT, L"PIN_CATEGORY_TELETEXT"},
      {PIN_CATEGORY_TIMECODE, L"PIN_CATEGORY_TIMECODE"},
      {PIN_CATEGORY_VBI, L"PIN_CATEGORY_VBI  "},
      {PIN_CATEGORY_VIDEOPORT, L"PIN_CATEGORY_VIDEOPORT"},
      {PIN_CATEGORY_VIDEOPORT_VBI, L"PIN_CATEGORY_VIDEOPORT_VBI"},
      {orvex_test::uniqueGuid(), L"n/a"},
  };
  for (const auto& [category, name] : table) {
    orvex_test::PinPlan pinPlan = orvex_test::outputPin(L"p");
    // The category is a property of the planned pin, so it has to be set before the plan goes into
    // the filter.
    pinPlan.properties.category = category;
    CFilter f = pinSet(L"F", {pinPlan});
    CPin p = out(f);
    std::wostringstream text;
    p.dump(text, false);
    std::vector<std::wstring> got = lines(text.str());
    // Six lines are the pin's two tags plus name, stream config flag, category and direction. The
    // category is the fourth, hence index 3.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3], L"<Category>" + name + L"</Category>");
  }
}

TEST(GraphDump, FilterOutsideAGraph) {
  CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  std::wostringstream none;
  // With all three flags off, just the bare element remains.
  r.dump(none, false, false, false);
  EXPECT_EQ(none.str(), L"<Filter>\n</Filter>\n");

  std::wostringstream names;
  // The first flag adds the names and the CLSID. There is no FilterGraphName line because the
  // filter was never added to a graph; the next test shows that line for a filter that was.
  r.dump(names, true, false, false);
  EXPECT_EQ(lines(names.str()),
            (std::vector<std::wstring>{L"<Filter>", L"<FriendlyName>R</FriendlyName>", L"<DisplayName></DisplayName>",
                                       L"<CLSID>" + Orvex::strGUID(r.getCLSID()) + L"</CLSID>", L"</Filter>"}));

  // The XGR line needs the graph name: piece 1 is written, then error 17.
  std::wostringstream line;
  expectError(17, [&] { r.dumpXGR(line); });
  EXPECT_EQ(line.str(), L"<Filter id=\"");
}

TEST(GraphDump, FilterInAGraphWithPinsAndConnections) {
  CFilterGraph graph;
  Ends ends(graph, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2);
  graph.connect(ends.o, ends.i);
  std::wostringstream text;
  // The remaining flags add the pins and, within them, their connections. The peer pin is written
  // without its connections and the peer filter without its pins; otherwise S and R would describe
  // each other without end.
  ends.s.dump(text, true, true, true);
  const std::vector<std::wstring> expected = {
      L"<Filter>", L"<FriendlyName>S</FriendlyName>", L"<DisplayName></DisplayName>",
      L"<FilterGraphName>S</FilterGraphName>", L"<CLSID>" + Orvex::strGUID(ends.s.getCLSID()) + L"</CLSID>",
      // the only pin, S's output
      L"<Pin>", L"<Name>" + ends.o.getName() + L"</Name>", L"<hasStreamConfig>0</hasStreamConfig>", L"<Category/>",
      L"<Direction>PINDIR_OUTPUT</Direction>", L"<Connections>", L"<ConnectedPin>",
      // the peer without its connections
      L"<Pin>", L"<Name>" + ends.i.getName() + L"</Name>", L"<hasStreamConfig>0</hasStreamConfig>", L"<Category/>",
      L"<Direction>PINDIR_INPUT</Direction>", L"</Pin>", L"</ConnectedPin>", L"<ConnectedFilter>",
      // the peer's filter, wrapped anew without a stored name: names only
      L"<Filter>", L"<FriendlyName></FriendlyName>", L"<DisplayName></DisplayName>",
      L"<FilterGraphName>R</FilterGraphName>", L"<CLSID>" + Orvex::strGUID(ends.r.getCLSID()) + L"</CLSID>",
      L"</Filter>", L"</ConnectedFilter>", L"</Connections>", L"</Pin>", L"</Filter>"};
  EXPECT_EQ(lines(text.str()), expected);
}

TEST(GraphDump, PinWithoutCategoryIsSixLines) {
  CFilter s = source(L"S", MEDIASUBTYPE_YUY2);
  CPin o = out(s);
  std::wostringstream text;
  // With false the Connections element is left out altogether, not written empty. A pin that has
  // no category gives an empty Category element, unlike an unknown category, which gives n/a.
  o.dump(text, false);
  EXPECT_EQ(lines(text.str()), (std::vector<std::wstring>{L"<Pin>", L"<Name>" + o.getName() + L"</Name>",
                                                          L"<hasStreamConfig>0</hasStreamConfig>", L"<Category/>",
                                                          L"<Direction>PINDIR_OUTPUT</Direction>", L"</Pin>"}));
}

TEST(GraphDump, UnconnectedPinWithConnectionsHasAnEmptyConnectionsElement) {
  CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  CPin i = in(r);
  std::wostringstream text;
  i.dump(text, true);
  std::vector<std::wstring> got = lines(text.str());
  // These are the six lines of a plain pin plus the opening and closing Connections tags. The
  // element is written even though there is no peer to put in it.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[4], L"<Direction>PINDIR_INPUT</Direction>");
  EXPECT_EQ(got[5], L"<Connections>");
  EXPECT_EQ(got[6], L"</Connections>");
  EXPECT_EQ(got[7], L"</Pin>");
}

}  // namespace
