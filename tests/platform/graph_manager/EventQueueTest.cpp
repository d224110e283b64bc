// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph's event queue, reached the way filters (IMediaEventSink) and the library's
// dispatcher (IMediaEventEx) reach it. A graph without filters runs, so no filter is needed.
#include "Support.h"

#include <platform/events.h>
#include <platform/system.h>

#include <thread>
#include <vector>

namespace {

using gm_test::Tracked;
using platform::ComPtr;

// Holds one graph through four interfaces: `sink_` posts as a filter would, `events_` reads as the
// dispatcher would, and `control_` starts and stops runs. `handle_` is borrowed from the graph and
// is not closed here.
class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graph_ = gm_test::makeGraph();
    ASSERT_TRUE(graph_);
    events_ = graph_.as<IMediaEventEx>();
    sink_ = graph_.as<IMediaEventSink>();
    control_ = graph_.as<IMediaControl>();
    ASSERT_TRUE(events_ && sink_ && control_);
    OAEVENT handle = 0;
    ASSERT_EQ(events_->GetEventHandle(&handle), S_OK);
    handle_ = reinterpret_cast<HANDLE>(handle);
    ASSERT_NE(handle_, nullptr);
  }

  // A zero timeout polls the handle and returns at once.
  bool signalled() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

  struct Event {
    HRESULT hr;
    LONG code;
    LONG_PTR p1, p2;
  };
  // Frees the parameters before returning, so p1 and p2 are good only for comparing as numbers. A
  // test that needs the object behind a parameter has to call GetEvent itself. When nothing
  // arrives in time, `hr` is E_ABORT.
  Event take(LONG msTimeout = 0) {
    Event e{};
    e.hr = events_->GetEvent(&e.code, &e.p1, &e.p2, msTimeout);
    if (SUCCEEDED(e.hr)) events_->FreeEventParams(e.code, e.p1, e.p2);
    return e;
  }

  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaEventEx> events_;
  ComPtr<IMediaEventSink> sink_;
  ComPtr<IMediaControl> control_;
  HANDLE handle_ = nullptr;
};

// Queues two events so that the handle must stay signalled after the first is taken and drop only
// with the second.
TEST_F(EventQueueTest, HandleIsSignalledExactlyWhileEventsAreQueued) {
  EXPECT_FALSE(signalled());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_FALSE(signalled());
  sink_->Notify(EC_USER, 1, 2);
  EXPECT_TRUE(signalled());
  sink_->Notify(EC_USER + 1, 3, 4);

  Event e = take();
  EXPECT_EQ(e.hr, S_OK);
  EXPECT_EQ(e.code, EC_USER);
  EXPECT_EQ(e.p1, 1);
  EXPECT_EQ(e.p2, 2);
  EXPECT_TRUE(signalled());
  e = take();
  EXPECT_EQ(e.code, EC_USER + 1);
  EXPECT_FALSE(signalled());
  e = take();
  EXPECT_EQ(e.hr, E_ABORT);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(events_->GetEvent(nullptr, &e.p1, &e.p2, 0), E_POINTER);
  control_->Stop();
}

// The poster sleeps 30 ms so that the reader is normally already blocked in GetEvent when the
// event arrives; the ten seconds only bound a failure.
TEST_F(EventQueueTest, GetEventWaitsForAnEventPostedFromAnotherThread) {
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  std::thread poster([&] {
    Sleep(30);
    sink_->Notify(EC_USER, 7, 0);
  });
  const Event e = take(10000);
  poster.join();
  EXPECT_EQ(e.hr, S_OK);
  EXPECT_EQ(e.code, EC_USER);
  EXPECT_EQ(e.p1, 7);
  control_->Stop();
}

// The first parameter numbers the posts. 1, 3 and 4 arrive while the graph is stopped and are
// dropped; 2 arrives during a run and can be read after Stop; 5 is also posted during a run, but
// the next Run discards it unread.
TEST_F(EventQueueTest, StoppedGraphDropsEventsAndANewRunDropsTheLastRunsEvents) {
  sink_->Notify(EC_USER, 1, 0);  // never started
  EXPECT_FALSE(signalled());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  sink_->Notify(EC_USER, 2, 0);
  ASSERT_TRUE(SUCCEEDED(control_->Stop()));
  sink_->Notify(EC_USER, 3, 0);  // late, from a stopping streaming thread
  // What the run posted can still be read after Stop ...
  EXPECT_EQ(take().p1, 2);
  EXPECT_EQ(take().hr, E_ABORT);

  sink_->Notify(EC_USER, 4, 0);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  sink_->Notify(EC_USER, 5, 0);
  ASSERT_TRUE(SUCCEEDED(control_->Stop()));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  // ... but not into the next run.
  EXPECT_EQ(take().hr, E_ABORT);
  EXPECT_FALSE(signalled());
  control_->Stop();
}

// Within a run the first report wins, so E_FAIL is delivered and E_OUTOFMEMORY is not. The second
// pass shows that a new Run allows each code through once more.
TEST_F(EventQueueTest, ErrorAbortAndDeviceLostArePassedOnOncePerRun) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    sink_->Notify(EC_ERRORABORT, E_FAIL, 0);
    sink_->Notify(EC_ERRORABORT, E_OUTOFMEMORY, 0);
    sink_->Notify(EC_DEVICE_LOST, 0, 0);
    sink_->Notify(EC_DEVICE_LOST, 0, 0);
    Event e = take();
    EXPECT_EQ(e.code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(e.p1), E_FAIL);
    EXPECT_EQ(take().code, EC_DEVICE_LOST);
    EXPECT_EQ(take().hr, E_ABORT) << "run " << run;
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
  }
}

// Once the inner block ends, the queue's reference is the only one left, so `destroyed` shows
// exactly when the queue lets go.
TEST_F(EventQueueTest, DeviceLostHoldsItsFilterUntilFreeEventParams) {
  std::atomic<bool> destroyed{false};
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  {
    ComPtr<Tracked> device = platform::makeComObject<Tracked>(destroyed);
    // The cast to IUnknown* comes before the one to an integer because the receiver can only read
    // the number back as an IUnknown pointer. Converting the object's own address could give a
    // different value under multiple inheritance.
    sink_->Notify(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(device.get())), 0);
  }
  EXPECT_FALSE(destroyed);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Calls GetEvent directly, since take() would free the parameters at once and hide the moment of
  // release.
  ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(events_->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_TRUE(destroyed);

  // One left in the queue is released when the queue drops it.
  destroyed = false;
  // A new run is needed because EC_DEVICE_LOST passes only once per run, and this run has used it
  // up.
  ASSERT_TRUE(SUCCEEDED(control_->Stop()));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  {
    ComPtr<Tracked> device = platform::makeComObject<Tracked>(destroyed);
    sink_->Notify(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(device.get())), 0);
  }
  ASSERT_TRUE(SUCCEEDED(control_->Stop()));
  // Stop alone keeps unread events, so it is this Run that empties the queue and releases the
  // device.
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_TRUE(destroyed);
  control_->Stop();
}

TEST_F(EventQueueTest, WaitForCompletion) {
  // Starts at -1 so that the zero written on a timeout can be told from an untouched variable.
  LONG code = -1;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);  // never ran
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(events_->WaitForCompletion(10, &code), E_ABORT);
  EXPECT_EQ(code, 0);
  sink_->Notify(EC_USER, 0, 0);
  // An ordinary event does not end the wait, even though it is queued.
  EXPECT_EQ(events_->WaitForCompletion(10, &code), E_ABORT);

  std::thread poster([&] {
    Sleep(30);
    sink_->Notify(EC_ERRORABORT, E_FAIL, 0);
  });
  EXPECT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  poster.join();
  EXPECT_EQ(code, EC_ERRORABORT);
  // The events stay queued for the dispatcher.
  EXPECT_EQ(take().code, EC_USER);
  EXPECT_EQ(take().code, EC_ERRORABORT);

  // Stopping wakes a waiter.
  ASSERT_TRUE(SUCCEEDED(control_->Stop()));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  std::thread stopper([&] {
    Sleep(30);
    control_->Stop();
  });
  // With no time limit and no completing event, only the Stop from the other thread can end this
  // call. It reports the same code as waiting on a graph that never ran.
  EXPECT_EQ(events_->WaitForCompletion(-1, &code), VFW_E_WRONG_STATE);
  stopper.join();
}

// The second parameters 0, 42 and 43 tell the three posts apart: reading 42 shows that the first
// was swallowed and not just delayed, and 43 disappears again once default handling is restored.
TEST_F(EventQueueTest, CompleteFromAFilterPassesOnlyWithoutDefaultHandling) {
  // A graph without renderers never completes by itself, so a stray EC_COMPLETE stays inside.
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  sink_->Notify(EC_COMPLETE, S_OK, 0);
  EXPECT_EQ(take().hr, E_ABORT);
  EXPECT_EQ(events_->CancelDefaultHandling(EC_COMPLETE), S_OK);
  sink_->Notify(EC_COMPLETE, S_OK, 42);
  Event e = take();
  EXPECT_EQ(e.code, EC_COMPLETE);
  EXPECT_EQ(e.p2, 42);
  EXPECT_EQ(events_->RestoreDefaultHandling(EC_COMPLETE), S_OK);
  sink_->Notify(EC_COMPLETE, S_OK, 43);
  EXPECT_EQ(take().hr, E_ABORT);
  EXPECT_EQ(events_->CancelDefaultHandling(EC_USER), S_FALSE);  // nothing to cancel
  control_->Stop();
}

// Setting the flag also discards what is already queued. Event 1 is lost that way and event 2 is
// never queued, so the first one read after clearing the flag is 3.
TEST_F(EventQueueTest, NoNotifyFlagKeepsTheQueueEmpty) {
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  sink_->Notify(EC_USER, 1, 0);
  ASSERT_EQ(events_->SetNotifyFlags(1), S_OK);  // AM_MEDIAEVENT_NONOTIFY
  EXPECT_FALSE(signalled());
  sink_->Notify(EC_USER, 2, 0);
  EXPECT_FALSE(signalled());
  LONG flags = 0;
  EXPECT_EQ(events_->GetNotifyFlags(&flags), S_OK);
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(events_->SetNotifyFlags(2), E_INVALIDARG);
  ASSERT_EQ(events_->SetNotifyFlags(0), S_OK);
  sink_->Notify(EC_USER, 3, 0);
  EXPECT_EQ(take().p1, 3);
  control_->Stop();
}

// Four posters send 500 events each, 2000 in all, with the poster's number in p1 and its running
// count in p2. Order is checked per poster through `next`; how the posters interleave is left
// open.
TEST_F(EventQueueTest, ConcurrentPostersAndOneReaderLoseNothing) {
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  posters.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) sink_->Notify(EC_USER, t, i);
    });
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (received < kThreads * kEach) {
    // Wait the way the library's dispatcher does: on the handle, then take with 0 ms.
    ASSERT_EQ(WaitForSingleObject(handle_, 10000), WAIT_OBJECT_0);
    // Empties the queue before waiting on the handle again, since one signal may stand for many
    // events.
    for (Event e = take(); e.hr == S_OK; e = take()) {
      ASSERT_EQ(e.p2, next[e.p1]) << "events of one poster keep their order";
      ++next[e.p1];
      ++received;
    }
  }
  for (auto& p : posters) p.join();
  EXPECT_FALSE(signalled());
  control_->Stop();
}

}  // namespace
