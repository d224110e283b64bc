// SPDX-License-Identifier: LGPL-2.1-or-later
// ConnectDirect, Disconnect, Reconnect, intelligent Connect and Render.
#include "GraphFixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace gm_test;
using platform::ComPtr;

// Above every stock filter, so that the test's own registrations are the ones chosen.
constexpr DWORD kTop = MERIT_PREFERRED + 0x1000;

// The order of `subtypes` is the order in which the source's pin offers them. A negative `frames`
// never meets the end test in TestSource's fillSample, so such a stream has no end of its own;
// tests that wait for completion pass a count instead.
SourceConfig sourceOf(std::vector<GUID> subtypes, int frames = -1) {
  SourceConfig c;
  c.subtypes = std::move(subtypes);
  c.frames = frames;
  return c;
}

using ConnectTest = GraphTest;

// The source offers YUY2 first and RGB24 second. Asking for RGB24 therefore shows that
// ConnectDirect used the type it was given, and finding YUY2 after Reconnect shows that the
// earlier request was not remembered.
TEST_F(ConnectTest, ConnectDirectPassesTheTypeAndDisconnectAndReconnectWork) {
  auto source = add(make<TestSource>(sourceOf({MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24})), L"Source");
  auto renderer = add(make<TestRenderer>(), L"Renderer");
  OwnedMediaType rgb = videoType(MEDIASUBTYPE_RGB24);
  ASSERT_EQ(graph->ConnectDirect(source->out(), renderer->in(), &rgb.get()), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(renderer->in()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);  // not the source's first choice
  // ConnectionMediaType hands out a copy whose format block belongs to the caller, so it has to be
  // freed before `mt` is filled a second time.
  FreeMediaType(mt);

  // Reconnect negotiates afresh (the source's first type now) and keeps both ends.
  ASSERT_EQ(graph->Reconnect(renderer->in()), S_OK);
  EXPECT_EQ(peer(source->out()).get(), renderer->in());
  ASSERT_EQ(renderer->in()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  FreeMediaType(mt);

  // Disconnect works on one end at a time: the second call still answers S_OK, so the first left
  // the renderer's pin connected. Breaking a connection cleanly takes both calls, after which a
  // repeat gives S_FALSE.
  EXPECT_EQ(graph->Disconnect(source->out()), S_OK);
  EXPECT_EQ(graph->Disconnect(renderer->in()), S_OK);
  EXPECT_FALSE(peer(source->out()));
  EXPECT_FALSE(peer(renderer->in()));
  EXPECT_EQ(graph->Disconnect(renderer->in()), S_FALSE);  // was not connected
  EXPECT_EQ(graph->Reconnect(renderer->in()), VFW_E_NOT_CONNECTED);
}

// Runs a table of bad pin pairs through both Connect and ConnectDirect, then checks that the graph
// holds the same filters and still accepts good connections.
TEST_F(ConnectTest, BadRequestsAnswerTheirCodeAndLeaveTheGraphUsable) {
  const GUID lonely = uniqueGuid();
  auto source = add(make<TestSource>(SourceConfig{}), L"Source");
  auto incompatible = add(make<TestSource>(sourceOf({lonely})), L"Lonely");
  auto a = add(make<TestInPlace>(), L"A");
  auto renderer = add(make<TestRenderer>(std::vector<GUID>{MEDIASUBTYPE_YUY2}), L"Renderer");
  auto p1 = add(make<PassiveFilter>(), L"P1");
  auto p2 = add(make<PassiveFilter>(), L"P2");
  auto p3 = add(make<PassiveFilter>(), L"P3");
  auto outsider = make<TestRenderer>();
  // After these three calls the graph holds Source to A and the chain P1 to P2 to P3. The pins
  // left free are A's output, P1's input, P3's output and both ends around the lonely type; the
  // cases below depend on exactly which pins are taken.
  ASSERT_EQ(graph->ConnectDirect(source->out(), a->in(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(p1->out(), p2->in(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(p2->out(), p3->in(), nullptr), S_OK);

  struct Case {
    const char* what;
    IPin* output;
    IPin* input;
    HRESULT expected;
  };
  // Where a pair is wrong in two ways, the expected code fixes which check comes first. P3 into
  // itself and P2 back to P1 would both be loops, but P3's input and P2's output are already
  // taken, so the answer is VFW_E_ALREADY_CONNECTED. Only P3 to P1 has both pins free and reaches
  // the circularity check.
  const Case cases[] = {
      {"null output", nullptr, renderer->in(), E_POINTER},
      {"null input", source->out(), nullptr, E_POINTER},
      {"input of a filter not in the graph", a->out(), outsider->in(), VFW_E_NOT_IN_GRAPH},
      {"directions swapped", renderer->in(), a->out(), VFW_E_INVALID_DIRECTION},
      {"output already connected", source->out(), renderer->in(), VFW_E_ALREADY_CONNECTED},
      {"input already connected", p3->out(), p2->in(), VFW_E_ALREADY_CONNECTED},
      {"a filter into itself", p3->out(), p3->in(), VFW_E_ALREADY_CONNECTED},
      {"back to the top of a chain", p3->out(), p1->in(), VFW_E_CIRCULAR_GRAPH},
      {"back one step", p2->out(), p1->in(), VFW_E_ALREADY_CONNECTED},
      {"no common type (Connect finds nothing either)", incompatible->out(), renderer->in(), VFW_E_CANNOT_CONNECT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph->Connect(c.output, c.input), c.expected) << "Connect: " << c.what;
    // The pair without a common type is left out here because VFW_E_CANNOT_CONNECT is the answer
    // of Connect's search. For ConnectDirect the check after the loop asks only for some failure
    // code.
    if (c.expected != VFW_E_CANNOT_CONNECT) {
      EXPECT_EQ(graph->ConnectDirect(c.output, c.input, nullptr), c.expected) << "ConnectDirect: " << c.what;
    }
  }
  EXPECT_TRUE(FAILED(graph->ConnectDirect(incompatible->out(), renderer->in(), nullptr)));
  // Both pins of this filter are free, unlike those of P3 in the table, so joining it to itself
  // gets past the connected check and is reported as a loop.
  auto loner = add(make<PassiveFilter>(), L"Loner");
  EXPECT_EQ(graph->ConnectDirect(loner->out(), loner->in(), nullptr), VFW_E_CIRCULAR_GRAPH);

  // Other calls that take a pin.
  EXPECT_EQ(graph->Disconnect(nullptr), E_POINTER);
  EXPECT_EQ(graph->Disconnect(outsider->in()), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->Reconnect(nullptr), E_POINTER);
  EXPECT_EQ(graph->Reconnect(outsider->in()), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->Render(nullptr), E_POINTER);
  EXPECT_EQ(graph->Render(outsider->in()), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->Render(renderer->in()), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->Render(source->out()), VFW_E_ALREADY_CONNECTED);

  // Nothing was added or broken: valid connections still work.
  EXPECT_EQ(names().size(), 8u);
  // The eight names are Source, Lonely, A, Renderer, P1, P2, P3 and Loner; `outsider` was never
  // added. The count is still eight after these two connections, so neither needed a filter in
  // between.
  EXPECT_EQ(graph->Connect(a->out(), renderer->in()), S_OK);
  EXPECT_EQ(graph->Connect(p3->out(), loner->in()), S_OK);
  EXPECT_EQ(names().size(), 8u);
}

// Each call that would change a connection is refused while the graph runs. The same spare pair
// connects after Stop, which shows that the graph's state was the sole obstacle.
TEST_F(ConnectTest, ConnectingIsRefusedWhileTheGraphRuns) {
  auto source = add(make<TestSource>(SourceConfig{}), L"Source");
  auto renderer = add(make<TestRenderer>(), L"Renderer");
  auto spare = add(make<TestRenderer>(), L"Spare");
  ASSERT_EQ(graph->ConnectDirect(source->out(), renderer->in(), nullptr), S_OK);
  // Has to join the graph before Run, like the spare renderer, so that the refusals below concern
  // connecting and not adding a filter.
  auto spareSource = add(make<TestSource>(SourceConfig{}), L"Spare source");
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(graph->ConnectDirect(spareSource->out(), spare->in(), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Connect(spareSource->out(), spare->in()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Render(spareSource->out()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Disconnect(source->out()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Reconnect(source->out()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(peer(source->out()).get(), renderer->in());
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(graph->Connect(spareSource->out(), spare->in()), S_OK);
}

TEST_F(ConnectTest, DirectConnectionInsertsNothing) {
  // The returned object must stay in a variable: its destructor unregisters the converter, and
  // without a registered candidate of top merit the test would prove nothing. This one takes and
  // gives YUY2, so it would fit between the two filters if Connect looked for a transform before
  // trying the pins directly.
  auto useless = registerConverter(L"Useless converter", kTop, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2);
  auto source = add(make<TestSource>(SourceConfig{}), L"Source");
  auto renderer = add(make<TestRenderer>(std::vector<GUID>{MEDIASUBTYPE_YUY2}), L"Renderer");
  ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);
  EXPECT_EQ(peer(source->out()).get(), renderer->in());
  EXPECT_EQ(names().size(), 2u);
}

// Both converters bridge YUY2 to RGB24 and differ by one in merit. The weaker one is registered
// first, so taking candidates in order of registration would pick the wrong one.
TEST_F(ConnectTest, InsertsTheRegisteredTransformWithTheBestMeritAndStreamsThroughIt) {
  auto low = registerConverter(L"Low converter", kTop, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24);
  auto high = registerConverter(L"High converter", kTop + 1, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24);
  auto source = add(make<TestSource>(sourceOf({MEDIASUBTYPE_YUY2}, 5)), L"YUY2 source");
  auto renderer = add(make<TestRenderer>(std::vector<GUID>{MEDIASUBTYPE_RGB24}), L"RGB24 sink");
  ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);

  ComPtr<IBaseFilter> inserted;
  // Looking filters up by name works because an inserted filter carries the friendly name of its
  // registration.
  ASSERT_EQ(graph->FindFilterByName(L"High converter", inserted.put()), S_OK);
  EXPECT_EQ(graph->FindFilterByName(L"Low converter", inserted.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(ownerName(peer(source->out()).get()), L"High converter");
  EXPECT_EQ(ownerName(peer(renderer->in()).get()), L"High converter");

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // The ten seconds are an upper bound, not a delay. The source ends after five frames, the end
  // travels through the converter to the renderer, and the graph then reports EC_COMPLETE; the
  // count of five shows that no frame was lost on the way.
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(renderer->received(), 5);
}

TEST_F(ConnectTest, NeverInsertsDoNotUseFilters) {
  // Fresh GUIDs keep every other registered filter out of the search. The sole converter that
  // could join `from` to `to` is the one with MERIT_DO_NOT_USE, so a failure here can only come
  // from its merit.
  const GUID from = uniqueGuid(), to = uniqueGuid();
  auto never = registerConverter(L"Never", MERIT_DO_NOT_USE, from, to);
  auto source = add(make<TestSource>(sourceOf({from})), L"Source");
  auto renderer = add(make<TestRenderer>(std::vector<GUID>{to}), L"Renderer");
  EXPECT_EQ(graph->Connect(source->out(), renderer->in()), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(names().size(), 2u);
}

// Step i turns types[i] into types[i + 1], so a renderer for types[5] needs Steps 0 to 4, five
// filters, and one for types[6] needs Step 5 as well. The first is within the depth limit of the
// search and the second is one beyond it.
TEST_F(ConnectTest, ChainsUpToFiveFiltersDeepAndNoDeeper) {
  std::vector<GUID> types;
  // Seven types, because six converters in a row have seven ends.
  for (int i = 0; i <= 6; ++i) types.push_back(uniqueGuid());
  std::vector<std::unique_ptr<Registration>> converters;
  // Registered in reverse, with the later steps ranked higher, so order alone does not help.
  for (int i = 5; i >= 0; --i)
    converters.push_back(
        registerConverter(L"Step " + std::to_wstring(i), kTop + static_cast<DWORD>(i), types[i], types[i + 1]));
  auto source = add(make<TestSource>(sourceOf({types[0]}, 3)), L"Source");
  auto five = add(make<TestRenderer>(std::vector<GUID>{types[5]}), L"Five away");
  auto six = add(make<TestRenderer>(std::vector<GUID>{types[6]}), L"Six away");

  // The failing search runs first, so that the successful one afterwards also shows that the
  // source's pin was given back unconnected.
  EXPECT_EQ(graph->Connect(source->out(), six->in()), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(names().size(), 3u) << "the failed search removed what it added";
  EXPECT_FALSE(peer(source->out()));

  ASSERT_EQ(graph->Connect(source->out(), five->in()), S_OK);
  // The three filters added by hand plus Steps 0 to 4.
  EXPECT_EQ(names().size(), 8u);
  // Walk the chain: Step 0 ... Step 4, then the renderer.
  IPin* out = source->out();
  for (int i = 0; i < 5; ++i) {
    ComPtr<IPin> next = peer(out);
    ASSERT_TRUE(next);
    EXPECT_EQ(ownerName(next.get()), L"Step " + std::to_wstring(i));
    ComPtr<IBaseFilter> step;
    ASSERT_EQ(graph->FindFilterByName((L"Step " + std::to_wstring(i)).c_str(), step.put()), S_OK);
    // The cast holds because registerConverter's factory creates a TestConverter. `out` is a raw
    // pointer that outlives `step`, and stays valid because the graph keeps its own reference to
    // the filter.
    out = static_cast<TestConverter*>(step.get())->out();
  }
  EXPECT_EQ(peer(out).get(), five->in());

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(five->received(), 3);
}

// The two converters lead from P to Q and back to P, and nothing produces `nowhere`. The search
// must therefore end by itself instead of circling, and must remove each filter it tried.
TEST_F(ConnectTest, DeadEndsAndLoopsAmongCandidatesAreUndone) {
  const GUID p = uniqueGuid(), q = uniqueGuid(), nowhere = uniqueGuid();
  auto pq = registerConverter(L"P to Q", kTop, p, q);
  auto qp = registerConverter(L"Q to P", kTop, q, p);
  auto source = add(make<TestSource>(sourceOf({p})), L"Source");
  auto renderer = add(make<TestRenderer>(std::vector<GUID>{nowhere}), L"Renderer");
  EXPECT_EQ(graph->Connect(source->out(), renderer->in()), VFW_E_CANNOT_CONNECT);
  // Compares order as well as content: EnumFilters lists the filter added last first, hence
  // Renderer before Source.
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"Renderer", L"Source"}));
  EXPECT_FALSE(peer(source->out()));
  EXPECT_FALSE(peer(renderer->in()));
}

TEST_F(ConnectTest, AbortEndsASearchAndUndoesIt) {
  const GUID p = uniqueGuid(), q = uniqueGuid(), r = uniqueGuid();
  IGraphBuilder* builder = graph.get();
  // The candidate's creation stands for another thread calling Abort during the search.
  platform::RegisteredPin in, out;
  // The pins are written out by hand because registerConverter takes no factory of its own. They
  // must name the same types as the TestConverter made below, or the search would not pick this
  // candidate for P.
  in.mediaTypes = {{MEDIATYPE_Video, p}};
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, q}};
  // The factory runs inside Connect, so Abort arrives while the search is under way. It still
  // returns a working converter, so the search cannot fail merely because this candidate could not
  // be created.
  Registration aborting(L"Aborting", kTop, {in, out}, [builder, p, q](REFIID riid, void** ppv) {
    builder->Abort();
    return make<TestConverter>(p, q)->QueryInterface(riid, ppv);
  });
  // Completes a path from P through Q to R. Without the abort Connect could succeed, so E_ABORT
  // cannot be mistaken for a search that found nothing.
  auto qr = registerConverter(L"Q to R", kTop, q, r);
  auto source = add(make<TestSource>(sourceOf({p})), L"Source");
  auto renderer = add(make<TestRenderer>(std::vector<GUID>{r}), L"Renderer");
  EXPECT_EQ(graph->Connect(source->out(), renderer->in()), E_ABORT);
  // The abort request outlasts the Connect call that it ended.
  EXPECT_EQ(graph->ShouldOperationContinue(), S_FALSE);
  EXPECT_EQ(names().size(), 2u);
  EXPECT_FALSE(peer(source->out()));
}

// One registered renderer takes P. The P source reaches it directly, while the Q source first
// needs the converter and then a second instance of the same renderer.
TEST_F(ConnectTest, RenderEndsInARegisteredRendererDirectlyOrThroughATransform) {
  const GUID p = uniqueGuid(), q = uniqueGuid();
  auto sink = registerRenderer(L"P renderer", kTop, p);
  auto qp = registerConverter(L"Q to P", kTop, q, p);

  auto direct = add(make<TestSource>(sourceOf({p}, 2)), L"P source");
  ASSERT_EQ(graph->Render(direct->out()), S_OK);
  EXPECT_EQ(ownerName(peer(direct->out()).get()), L"P renderer");

  // The first renderer's input is taken by now, so this branch cannot share it; that is why the
  // count below includes two renderers.
  auto converted = add(make<TestSource>(sourceOf({q}, 2)), L"Q source");
  ASSERT_EQ(graph->Render(converted->out()), S_OK);
  EXPECT_EQ(ownerName(peer(converted->out()).get()), L"Q to P");
  EXPECT_EQ(names().size(), 5u);  // two sources, two renderers, one converter

  // Both branches end in renderers: the graph completes once both have.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);

  // Added after Stop, since Render on a running graph answers VFW_E_NOT_STOPPED. No registration
  // knows the fresh subtype, and `before` is read after the source has joined, so it counts
  // everything except what Render might leave behind.
  auto lost = add(make<TestSource>(sourceOf({uniqueGuid()})), L"Unrenderable");
  const auto before = names().size();
  EXPECT_EQ(graph->Render(lost->out()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(names().size(), before);
}

// Media files themselves are the file source's tests (tests/platform/filters).
TEST_F(ConnectTest, FilesThatAreNotMediaCannotBeRendered) {
  // Plain text: no demuxer claims it (an executable may probe as some container).
  const std::filesystem::path text =
      std::filesystem::temp_directory_path() / ("orvex-not-media-" + std::to_string(::getpid()) + ".bin");
  {
    // The inner block closes the stream, and with it flushes the text to disk, before the graph
    // opens the file.
    std::ofstream out(text, std::ios::binary);
    for (int i = 0; i < 200; ++i) out << "This file holds plain text and no picture at all.\n";
  }
  const std::wstring name = text.wstring();
  EXPECT_EQ(graph->RenderFile(L"/nonexistent/clip.avi", nullptr), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(graph->RenderFile(name.c_str(), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
  EXPECT_EQ(graph->RenderFile(nullptr, nullptr), E_POINTER);
  ComPtr<IBaseFilter> source;
  EXPECT_EQ(graph->AddSourceFilter(name.c_str(), L"src", source.put()), VFW_E_UNKNOWN_FILE_TYPE);
  // Reached even when a check above fails, since those are EXPECT and not ASSERT; otherwise the
  // file would stay in the temporary directory.
  std::filesystem::remove(text);
  EXPECT_FALSE(source);
  EXPECT_TRUE(names().empty());
}

}  // namespace
