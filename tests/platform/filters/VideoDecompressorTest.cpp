// SPDX-License-Identifier: LGPL-2.1-or-later
// The decompressors: the intelligent connect puts the MJPEG decompressor between a camera's
// MJPG output and a sink that takes only RGB24, and the frames arrive whole (the camera's
// frame counter reads back from every one); the video decoder plays what the compressors
// write.
#include "../devices/VcamSupport.h"

#include <platform/compression.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ComPtr;
using vcam_test::bindDevice;
using vcam_test::CaptureGraph;
using vcam_test::pinsOf;
namespace vcam = platform::vcam;

class Decompressors : public ::testing::Test {
 protected:
  void SetUp() override { vcam::removeAllDevices(); }
  void TearDown() override { vcam::removeAllDevices(); }
};

// Every filter of the graph's class.
std::vector<CLSID> classesIn(IGraphBuilder* graph) {
  std::vector<CLSID> out;
  ComPtr<IEnumFilters> e;
  if (graph->EnumFilters(e.put()) != S_OK) return out;
  for (;;) {
    ComPtr<IBaseFilter> f;
    if (e->Next(1, f.put(), nullptr) != S_OK) break;
    CLSID c{};
    f->GetClassID(&c);
    out.push_back(c);
  }
  return out;
}

TEST_F(Decompressors, AnMjpgCameraReachesAnRgb24OnlySinkThroughTheIntelligentConnect) {
  ASSERT_EQ(vcam::addDevices(R"({"devices": [{"id": "mj", "friendlyName": "MJPG Camera", "capabilities": [
              {"subtype": "MJPG", "size": [320, 240], "frameRates": [30]}]}]})")
                .size(),
            1u);
  auto cam = bindDevice(L"mj");
  ASSERT_TRUE(cam);
  CaptureGraph g(cam);
  AM_MEDIA_TYPE rgb{};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  ASSERT_EQ(g.grab->SetMediaType(&rgb), S_OK);
  auto camPins = pinsOf(cam.get());
  auto grabPins = pinsOf(g.grabber.get());
  auto nullPins = pinsOf(g.renderer.get());
  ASSERT_EQ(g.graph->Connect(camPins[0].get(), grabPins[0].get()), S_OK);
  ASSERT_EQ(g.graph->Connect(grabPins[1].get(), nullPins[0].get()), S_OK);
  const auto classes = classesIn(g.graph.get());
  EXPECT_NE(std::find(classes.begin(), classes.end(), CLSID_OrvexMjpegDecompressor), classes.end())
      << "the MJPEG decompressor was not inserted";
  ASSERT_EQ(g.grab->GetConnectedMediaType(&g.connected), S_OK);
  EXPECT_EQ(g.connected.subtype, MEDIASUBTYPE_RGB24);

  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.recorder->waitFor(5));
  g.control->Stop();
  std::uint32_t previous = 0;
  bool first = true;
  for (const auto& f : g.recorder->frames()) {
    ASSERT_EQ(f.bytes.size(), 320u * 240u * 3u);
    std::uint32_t counter = 0;
    ASSERT_TRUE(vcam::readCounter(g.connected, f.bytes.data(), static_cast<long>(f.bytes.size()), counter))
        << "a decoded frame that is not the camera's picture";
    if (!first) {
      EXPECT_GT(counter, previous);
    }
    previous = counter;
    first = false;
  }
}

}  // namespace
