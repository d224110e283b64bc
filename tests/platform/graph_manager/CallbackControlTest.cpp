// SPDX-License-Identifier: LGPL-2.1-or-later
// State requests from a sample callback (on the streaming thread) while the program thread
// changes the graph's state: nobody waits for a thread that waits for it, and the graph ends
// where the rules say.
#include "GraphFixture.h"

#include <platform/grabber.h>

namespace {

using namespace gm_test;
using platform::ComPtr;

// source → stock sample grabber (with the callback) → renderer.
class CallbackControlTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    source = add(make<TestSource>(SourceConfig{}), L"Source");
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.putVoid()),
              S_OK);
    add(grabber, L"Grabber");
    renderer = add(make<TestRenderer>(), L"Renderer");
    ASSERT_EQ(graph->Connect(source->out(), pinOf(grabber.get(), PINDIR_INPUT).get()), S_OK);
    ASSERT_EQ(graph->Connect(pinOf(grabber.get(), PINDIR_OUTPUT).get(), renderer->in()), S_OK);
    callback = make<OneShotCallback>();
    ASSERT_EQ(grabber.as<ISampleGrabber>()->SetCallback(callback.get(), 0), S_OK);
  }
  void TearDown() override {
    if (grabber) grabber.as<ISampleGrabber>()->SetCallback(nullptr, 0);
    GraphTest::TearDown();
  }

  static ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
      PIN_DIRECTION dir;
      if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) return pin;
    }
    return nullptr;
  }

  // The graph's settled state; S_OK from GetState means no filter is between states.
  FILTER_STATE settledState() {
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(5000, &state), S_OK);
    return static_cast<FILTER_STATE>(state);
  }

  ComPtr<TestSource> source;
  ComPtr<IBaseFilter> grabber;
  ComPtr<TestRenderer> renderer;
  ComPtr<OneShotCallback> callback;
};

TEST_F(CallbackControlTest, ProgramAndCallbackStopTogetherAThousandTimes) {
  for (int i = 0; i < 1000; ++i) {
    struct Round {
      Signal inCallback, go, done;
      std::atomic<HRESULT> fromCallback{E_UNEXPECTED};
    };
    auto round = std::make_shared<Round>();
    IMediaControl* ctl = control.get();
    callback->arm([round, ctl] {
      round->inCallback.raise();
      round->go.waitFor(10000);
      round->fromCallback = ctl->Stop();
      round->done.raise();
    });
    ASSERT_TRUE(SUCCEEDED(control->Run())) << i;
    ASSERT_TRUE(round->inCallback.waitFor(10000)) << i;
    HRESULT fromProgram = E_UNEXPECTED;
    finishesOrExit("Stop from the program and the callback together", [&] {
      round->go.raise();
      fromProgram = control->Stop();
      round->done.waitFor(10000);
    });
    ASSERT_TRUE(round->done.waitFor(0)) << i;
    // Whoever came second was left for the first (VFW_S_STATE_INTERMEDIATE), or found the
    // graph stopped already (S_OK).
    ASSERT_TRUE(fromProgram == S_OK || fromProgram == VFW_S_STATE_INTERMEDIATE) << i << ": " << std::hex << fromProgram;
    ASSERT_TRUE(round->fromCallback == S_OK || round->fromCallback == VFW_S_STATE_INTERMEDIATE)
        << i << ": " << std::hex << round->fromCallback.load();
    ASSERT_EQ(settledState(), State_Stopped) << i;
  }
}

// The other way round: the callback is inside its Stop (held at the source's step down) when
// the program asks; the program's Stop is left for the callback and does not wait for it.
// A program thread is never joined by a state change, so it waits for the callback's Stop to
// finish and returns with the graph stopped, not with an early answer.
TEST_F(CallbackControlTest, AProgramStopDuringACallbackStopWaitsForItAndEndsStopped) {
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  source->hooks.holdGoingDown = State_Paused;
  auto answer = std::make_shared<std::atomic<HRESULT>>(E_UNEXPECTED);
  auto done = std::make_shared<Signal>();
  IMediaControl* ctl = control.get();
  callback->arm([answer, done, ctl] {
    *answer = ctl->Stop();
    done->raise();
  });
  ASSERT_TRUE(eventually([&] { return source->hooks.holding(); }));
  HRESULT fromProgram = E_UNEXPECTED;
  FILTER_STATE afterProgram = State_Running;
  // Let go of the callback's Stop a little later, so that the program's Stop usually meets it
  // under way (either order must end the same).
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source->hooks.release();
  });
  finishesOrExit("Stop during a callback's Stop", [&] {
    fromProgram = control->Stop();
    OAFilterState s = State_Running;
    control->GetState(0, &s);
    afterProgram = static_cast<FILTER_STATE>(s);
  });
  releaser.join();
  EXPECT_EQ(fromProgram, S_OK);
  EXPECT_EQ(afterProgram, State_Stopped);
  ASSERT_TRUE(done->waitFor(10000));
  EXPECT_EQ(answer->load(), S_OK);
}

// The callback asks while the program's change is under way: the source is held in its step
// down to Paused (a stored source goes on delivering), and the callback lets it go on.
TEST_F(CallbackControlTest, RequestsDuringAChangeOnAnotherThreadFollowTheRules) {
  enum class Ask { Stop, StopWhenReady, Pause, Run, RemoveRenderer };
  struct Case {
    const char* what;
    FILTER_STATE program;  // what the program thread asks for, from Running
    Ask ask;
    HRESULT answer;        // what the callback's call answers
    FILTER_STATE settled;  // where the graph ends
  };
  const Case cases[] = {
      {"stop during stop: left for the program", State_Stopped, Ask::Stop, VFW_S_STATE_INTERMEDIATE, State_Stopped},
      {"pause during stop: dropped", State_Stopped, Ask::Pause, VFW_E_WRONG_STATE, State_Stopped},
      {"run during stop: dropped", State_Stopped, Ask::Run, VFW_E_WRONG_STATE, State_Stopped},
      {"remove during stop: refused", State_Stopped, Ask::RemoveRenderer, VFW_E_WRONG_STATE, State_Stopped},
      {"stop during pause: carried out after it", State_Paused, Ask::Stop, VFW_S_STATE_INTERMEDIATE, State_Stopped},
      {"stop when ready during pause: a stop after it", State_Paused, Ask::StopWhenReady, VFW_S_STATE_INTERMEDIATE,
       State_Stopped},
      {"run during pause: carried out after it", State_Paused, Ask::Run, VFW_S_STATE_INTERMEDIATE, State_Running},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    source->hooks.holdGoingDown = State_Paused;
    auto answer = std::make_shared<std::atomic<HRESULT>>(E_UNEXPECTED);
    auto done = std::make_shared<Signal>();
    IMediaControl* ctl = control.get();
    IGraphBuilder* builder = graph.get();
    IBaseFilter* target = renderer.get();
    Hooks* held = &source->hooks;
    callback->arm([c, answer, done, ctl, builder, target, held] {
      if (!eventually([&] { return held->holding(); })) return;
      switch (c.ask) {
        case Ask::Stop:
          *answer = ctl->Stop();
          break;
        case Ask::StopWhenReady:
          *answer = ctl->StopWhenReady();
          break;
        case Ask::Pause:
          *answer = ctl->Pause();
          break;
        case Ask::Run:
          *answer = ctl->Run();
          break;
        case Ask::RemoveRenderer:
          *answer = builder->RemoveFilter(target);
          break;
      }
      held->release();
      done->raise();
    });
    HRESULT fromProgram = E_UNEXPECTED;
    finishesOrExit(c.what, [&] { fromProgram = c.program == State_Stopped ? control->Stop() : control->Pause(); });
    ASSERT_TRUE(done->waitFor(10000));
    EXPECT_TRUE(SUCCEEDED(fromProgram)) << std::hex << fromProgram;
    EXPECT_EQ(answer->load(), c.answer);
    EXPECT_EQ(settledState(), c.settled);
    EXPECT_EQ(names().size(), 3u) << "nothing left the graph";
    ASSERT_EQ(control->Stop(), S_OK);
  }
}

}  // namespace
