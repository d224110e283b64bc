// SPDX-License-Identifier: LGPL-2.1-or-later
// Events of a graph reach the callbacks of its CMediaEvent; the dispatcher ends with the last
// copy of the graph object.
#include "GraphSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace graph_test;
using Orvex::CFilterGraph;
using Orvex::CMediaEvent;
using Clock = std::chrono::steady_clock;

// Collects callback results on the dispatcher's thread while the test thread waits and reads, so
// events is touched only under lock. Each test declares it before the graph, so it is destroyed
// after the graph and outlives the callbacks that point to it.
struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;

  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
    changed.notify_all();
  }
  // The condition is tested before sleeping, so events that came earlier count too. It gives up
  // after 5 seconds and returns false; more than n events also satisfy it.
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
  // Returns a copy made under the lock, so a comparison cannot race with add.
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

// Only the test's own codes: a running graph posts events of its own.
void general(void* context, long code, long p1, long p2) {
  if (code < EC_USER) return;
  static_cast<Received*>(context)->add("all " + std::to_string(code) + " " + std::to_string(p1) + " " +
                                       std::to_string(p2));
}
// Needs no filter on the code, because it is registered for one code at a time.
void perCode(void* context, long code, long, long) {
  static_cast<Received*>(context)->add("code " + std::to_string(code));
}

// Posts through the platform graph and not through a CFilterGraph, so it still works when the
// wrappers are gone. A failed ASSERT here leaves just this helper, not the calling test.
void post(const smart_com<IGraphBuilder>& graph, long code, long p1, long p2) {
  smart_com<IMediaEventSink> sink = graph.query<IMediaEventSink>();
  ASSERT_FALSE(sink.isNull());
  ASSERT_EQ(sink->Notify(static_cast<LONG>(code), p1, p2), S_OK);
}

// The queue takes events only while the graph is active, so the graphs here run a renderer.
void start(CFilterGraph& graph) {
  // The local wrapper may go at the end of the function, because the platform graph holds its own
  // reference to an added filter.
  Orvex::CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  graph.addFilter(r);
  graph.startGraph();
}

TEST(GraphEvents, PostedEventsReachCallbacksInOrderGeneralFirst) {
  Received got;
  CFilterGraph graph;
  smart_ptr<CMediaEvent> events = graph.getMediaEvent();
  ASSERT_FALSE(events.isNull());
  EXPECT_EQ(graph.getMediaEvent().get(), events.get());
  events->registerCallback(&general, &got);
  events->registerCallback(&perCode, &got, EC_USER + 1);
  start(graph);

  post(graph.get(), EC_USER + 1, 7, -3);
  post(graph.get(), EC_USER + 2, 8, 9);
  // EC_USER + 1 reaches both callbacks and EC_USER + 2 only the general one: 2 + 1 = 3 entries.
  ASSERT_TRUE(got.waitFor(3));
  const std::string u1 = std::to_string(EC_USER + 1), u2 = std::to_string(EC_USER + 2);
  EXPECT_EQ(got.snapshot(), (std::vector<std::string>{"all " + u1 + " 7 -3", "code " + u1, "all " + u2 + " 8 9"}));
  events->deregisterCallback(&general);
  events->deregisterCallback(&perCode, EC_USER + 1);
  graph.stopGraph();
}

TEST(GraphEvents, RunningGraphReportsCompletion) {
  Received got;
  CFilterGraph graph;
  // Registered before the graph starts, so a quick completion cannot be missed.
  graph.getMediaEvent()->registerCallback(&perCode, &got, EC_COMPLETE);
  // Three frames let the stream end, and that end brings EC_COMPLETE. The default of -1 would run
  // without end.
  Ends ends(graph, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2, 3);
  graph.connect(ends.o, ends.i);
  graph.startGraph();
  EXPECT_TRUE(got.waitFor(1));
  graph.stopGraph();
  EXPECT_EQ(got.snapshot().front(), "code " + std::to_string(EC_COMPLETE));
  graph.getMediaEvent()->deregisterCallback(&perCode, EC_COMPLETE);
}

TEST(GraphEvents, LastCopyStopsTheDispatcherWithinTheBound) {
  Received got;
  auto graph = std::make_unique<CFilterGraph>();
  // This reference keeps the platform graph alive after both wrappers are destroyed, so events can
  // still be posted to it.
  smart_com<IGraphBuilder> platformGraph = graph->get();
  graph->getMediaEvent()->registerCallback(&general, &got);
  start(*graph);
  auto copy = std::make_unique<CFilterGraph>(*graph);
  graph.reset();  // the copy keeps the dispatcher
  post(platformGraph, EC_USER, 1, 1);
  ASSERT_TRUE(got.waitFor(1));

  // Only the destruction of the last copy is timed.
  const auto t0 = Clock::now();
  copy.reset();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  // The platform graph lives on without wrappers: nobody takes its events any more.
  post(platformGraph, EC_USER, 2, 2);
  // Gives a dispatcher that was still running time to deliver the second event. The count has to
  // stay at the one from before.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.snapshot().size(), 1u);
  platformGraph.query<IMediaControl>()->Stop();
}

// Sleeping before counting makes it likely that the graph ends in the middle of a callback, and a
// callback that finishes late still shows in the count.
void slowCount(void* context, long, long, long) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// For the sanitizer builds: graphs end while their dispatchers are busy.
TEST(GraphEvents, DestroyingGraphsWhileEventsAreDispatched) {
  std::atomic<int> calls{0};
  for (int round = 0; round < 10; ++round) {
    auto graph = std::make_unique<CFilterGraph>();
    graph->getMediaEvent()->registerCallback(&slowCount, &calls);
    start(*graph);
    // The sink is taken before the graph is destroyed and keeps the platform object alive, so the
    // poster can go on calling it afterwards.
    smart_com<IMediaEventSink> sink = graph->get().query<IMediaEventSink>();
    ASSERT_FALSE(sink.isNull());
    std::atomic<bool> stop{false};
    std::thread poster([&] {
      while (!stop) sink->Notify(EC_USER, round, 0);
    });
    // The counter runs on over all ten rounds, so progress is measured from its value at this
    // point.
    const int before = calls.load();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (calls.load() < before + 5 && Clock::now() < deadline) std::this_thread::yield();
    // The result is stored, not asserted, here: leaving the test while poster is still joinable
    // would end the process through std::terminate.
    const bool dispatching = calls.load() >= before + 5;
    graph.reset();
    const int afterDestroy = calls.load();
    // At 200 microseconds or more per callback, 20 ms leave room for up to about 100 further
    // calls, while the poster is still posting. An unchanged count therefore means that
    // dispatching ended with the graph.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int later = calls.load();
    stop = true;
    poster.join();
    sink.query<IMediaControl>()->Stop();
    ASSERT_TRUE(dispatching) << "round " << round;
    EXPECT_EQ(later, afterDestroy) << "a callback ran after the graph was gone";
  }
}

}  // namespace
