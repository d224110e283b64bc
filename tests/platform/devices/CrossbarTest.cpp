// SPDX-License-Identifier: LGPL-2.1-or-later
// The crossbar of an analogue camera, found as the library finds it: the medium of the
// camera's input pin, then the filter mapper, then IAMCrossbar on the bound filter.
#include "VcamSupport.h"

#include <platform/devicecontrol.h>

#include <cstring>

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// The two analogue cameras share a friendly name and differ in their connector counts, three
// inputs and two outputs against one of each, so a test can tell whose crossbar it was given. The
// third has no crossbar and serves as the counterexample.
const char kCameras[] = R"({"devices": [
  {"id": "tv1", "friendlyName": "Analog Camera", "pacing": "fast",
   "crossbar": {"inputs": ["Video_Composite", "Video_SVideo", "Audio_Line"],
                "outputs": ["Video_VideoDecoder", "Audio_AudioDecoder"]},
   "capabilities": [{"subtype": "UYVY", "size": [320, 240], "frameRates": [25]}]},
  {"id": "tv2", "friendlyName": "Analog Camera",
   "crossbar": {"inputs": ["Video_Tuner"], "outputs": ["Video_VideoDecoder"]},
   "capabilities": [{"subtype": "UYVY", "size": [320, 240]}]},
  {"id": "usb", "friendlyName": "USB Camera", "capabilities": [{"subtype": "UYVY", "size": [64, 48]}]}
]})";

class Crossbar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device list outlives a single test, so it is emptied before the ids below are added.
    vcam::removeAllDevices();
    ASSERT_EQ(vcam::addDevices(kCameras).size(), 3u);
  }
  void TearDown() override { vcam::removeAllDevices(); }

  // The input pins of a filter.
  static std::vector<ComPtr<IPin>> inputsOf(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> in;
    for (auto& p : pinsOf(f)) {
      PIN_DIRECTION d;
      // The direction is read only after the query succeeded, since d is otherwise uninitialised.
      if (p->QueryDirection(&d) == S_OK && d == PINDIR_INPUT) in.push_back(p);
    }
    return in;
  }

  // The crossbars the mapper finds for the medium of the camera's first input.
  static std::vector<ComPtr<IAMCrossbar>> crossbarsOf(const std::wstring& id) {
    std::vector<ComPtr<IAMCrossbar>> found;
    auto in = inputsOf(bindDevice(id).get());
    EXPECT_EQ(in.size(), 1u);
    // The ASSERT macros cannot be used in a function that returns a value, so the empty case needs
    // its own exit before in[0] is touched.
    if (in.empty()) return found;
    auto ks = in[0].as<IKsPin>();
    EXPECT_TRUE(ks);
    PKSMULTIPLE_ITEM list = nullptr;
    EXPECT_EQ(ks->KsQueryMediums(&list), S_OK);
    EXPECT_EQ(list->Count, 1u);
    // The list is one block: a header and then the entries. Size covers both, so with one medium
    // it is the two structure sizes added together.
    EXPECT_EQ(list->Size, sizeof(KSMULTIPLE_ITEM) + sizeof(REGPINMEDIUM));
    REGPINMEDIUM medium{};
    // The medium starts directly behind the header, at list + 1. It is copied out because the
    // block is freed next.
    std::memcpy(&medium, list + 1, sizeof medium);
    CoTaskMemFree(list);

    ComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.putVoid()),
        S_OK);
    ComPtr<IEnumMoniker> e;
    // The medium is passed as that of the output pin, since the wanted filter feeds the camera's
    // input. No media types are given and the merit limit is MERIT_DO_NOT_USE, so the medium is
    // what narrows the search.
    EXPECT_EQ(mapper->EnumMatchingFilters(e.put(), 0, TRUE, MERIT_DO_NOT_USE, FALSE, 0, nullptr, nullptr, nullptr,
                                          FALSE, TRUE, 0, nullptr, &medium, nullptr),
              S_OK);
    for (;;) {
      ComPtr<IMoniker> m;
      // Any answer but S_OK ends the walk, be it the end of the list or an error.
      if (e->Next(1, m.put(), nullptr) != S_OK) break;
      ComPtr<IBaseFilter> f;
      EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
      // A matching filter without the interface is dropped, so the result counts crossbars and not
      // matches.
      if (auto x = f.as<IAMCrossbar>()) found.push_back(x);
    }
    return found;
  }
};

TEST_F(Crossbar, EachAnalogCameraLeadsToItsOwnCrossbar) {
  auto x1 = crossbarsOf(L"tv1");
  auto x2 = crossbarsOf(L"tv2");
  ASSERT_EQ(x1.size(), 1u);
  ASSERT_EQ(x2.size(), 1u);
  LONG outs = 0, ins = 0;
  // The output count comes first in this call, the input count second.
  ASSERT_EQ(x1[0]->get_PinCounts(&outs, &ins), S_OK);
  EXPECT_EQ(outs, 2);
  EXPECT_EQ(ins, 3);
  ASSERT_EQ(x2[0]->get_PinCounts(&outs, &ins), S_OK);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(ins, 1);
  EXPECT_TRUE(inputsOf(bindDevice(L"usb").get()).empty());  // no crossbar, no analogue input
}

TEST_F(Crossbar, RoutesJoinConnectorsOfOneKindAndStay) {
  auto x = crossbarsOf(L"tv1").at(0);
  LONG related = 0, type = 0;
  const LONG inputs[] = {PhysConn_Video_Composite, PhysConn_Video_SVideo, PhysConn_Audio_Line};
  // Pins are numbered in the order in which the description lists the connectors. TRUE asks for
  // inputs and FALSE for outputs, each counted from 0, so input 3 is one past the end.
  for (LONG i = 0; i < 3; ++i) {
    ASSERT_EQ(x->get_CrossbarPinInfo(TRUE, i, &related, &type), S_OK);
    EXPECT_EQ(type, inputs[i]);
  }
  ASSERT_EQ(x->get_CrossbarPinInfo(FALSE, 1, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Audio_AudioDecoder);
  EXPECT_EQ(x->get_CrossbarPinInfo(TRUE, 3, &related, &type), E_INVALIDARG);

  LONG in = 0;
  ASSERT_EQ(x->get_IsRoutedTo(0, &in), S_OK);
  EXPECT_EQ(in, 0);  // the first input of its kind
  // Output 1 takes audio and the first audio connector is input 2, behind the two video inputs.
  ASSERT_EQ(x->get_IsRoutedTo(1, &in), S_OK);
  EXPECT_EQ(in, 2);

  EXPECT_EQ(x->CanRoute(0, 1), S_OK);
  // The output is the first argument and the input the second. S_FALSE is a success code, so a
  // caller testing with SUCCEEDED would take this refusal for a yes.
  EXPECT_EQ(x->CanRoute(0, 2), S_FALSE);  // audio into the video decoder
  EXPECT_EQ(x->Route(0, 2), E_FAIL);
  // Output 2 does not exist, which gives E_INVALIDARG; two existing pins of different kinds give
  // E_FAIL as above.
  EXPECT_EQ(x->Route(2, 0), E_INVALIDARG);
  ASSERT_EQ(x->Route(0, 1), S_OK);
  ASSERT_EQ(crossbarsOf(L"tv1").at(0)->get_IsRoutedTo(0, &in), S_OK);  // a new filter, the same device
  EXPECT_EQ(in, 1);
}

TEST_F(Crossbar, ACameraWithAnAnalogueInputStillStreams) {
  CaptureGraph g(bindDevice(L"tv1"));
  g.connect();
  // Run may return S_FALSE while the graph is still changing state, so any success code is
  // accepted.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // A failed wait is recorded without leaving the test, so the graph is still stopped below.
  EXPECT_TRUE(g.log->waitFor(3));
  g.control->Stop();
}

}  // namespace
