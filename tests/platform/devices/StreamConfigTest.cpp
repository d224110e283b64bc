// SPDX-License-Identifier: LGPL-2.1-or-later
// The capture pin as the library reads it: capability entries, the sizes SetFormat takes,
// GetFormat, the pin category, the preview pin, and the live-source answer to Pause.
#include "VcamSupport.h"

#include <platform/base/OwnedMediaType.h>

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// Exercises the capture pin's IAMStreamConfig against cameras described in JSON. The fixture
// registers this one device, binds its filter and keeps pin 0's interface; typeOf() takes a type
// out of a capability entry and alters it, and the tests hand that to SetFormat, then read the
// outcome back through GetFormat or a connected graph. The set of devices is shared by the whole
// process, so it is cleared before and after each test. The last test stands outside the fixture
// and registers its own camera with very large frames.
const char kCamera[] = R"({"devices": [{"id": "cfg", "friendlyName": "Config Camera", "previewPin": true,
  "capabilities": [
    {"subtype": "YUY2", "minSize": [160, 120], "maxSize": [640, 480], "granularity": [160, 120],
     "frameRates": [30, 15, 5], "videoStandard": 1},
    {"subtype": "RGB32", "formatType": "VideoInfo2", "minSize": [320, 240], "maxSize": [1280, 960],
     "granularity": [8, 8], "sizes": [[320, 240], [1280, 960]], "frameRates": [60]}
  ]}]})";

class StreamConfig : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests use filter, pins and config
  // without checking them again. The tests rely on the pin order: 0 is capture, 1 is preview.
  void SetUp() override {
    vcam::removeAllDevices();
    ASSERT_EQ(vcam::addDevices(kCamera).size(), 1u);
    filter = bindDevice(L"cfg");
    ASSERT_TRUE(filter);
    pins = pinsOf(filter.get());
    ASSERT_EQ(pins.size(), 2u);
    config = pins[0].as<IAMStreamConfig>();
    ASSERT_TRUE(config);
  }
  void TearDown() override { vcam::removeAllDevices(); }

  // A type of capability `index` at this size and interval.
  platform::OwnedMediaType typeOf(int index, LONG w, LONG h, REFERENCE_TIME interval = 0) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    EXPECT_EQ(config->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // The wrapper has to hold its own copy, because mt is freed on the next line while t is edited
    // and returned.
    platform::OwnedMediaType t(*mt);
    DeleteMediaType(mt);
    auto* bih = const_cast<BITMAPINFOHEADER*>(platform::bitmapHeaderOf(t.get()));
    bih->biWidth = w;
    bih->biHeight = h;
    // Both sizes are cleared so that SetFormat must work them out from the new width and height; a
    // stale value from the entry's own size would hide a missing calculation.
    bih->biSizeImage = 0;
    t->lSampleSize = 0;
    // The entries differ in format type (0 is VideoInfo, 1 is VideoInfo2), so the cast follows
    // formattype. An interval of 0 asks for no particular rate.
    if (t->formattype == FORMAT_VideoInfo)
      reinterpret_cast<VIDEOINFOHEADER*>(t->pbFormat)->AvgTimePerFrame = interval;
    else
      reinterpret_cast<VIDEOINFOHEADER2*>(t->pbFormat)->AvgTimePerFrame = interval;
    return t;
  }

  ComPtr<IBaseFilter> filter;
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IAMStreamConfig> config;
};

TEST_F(StreamConfig, CapabilityEntriesCarryTheDescribedRanges) {
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));

  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(mt->formattype, FORMAT_VideoInfo);
  const BITMAPINFOHEADER* bih = platform::bitmapHeaderOf(*mt);
  ASSERT_NE(bih, nullptr);
  // An entry with a size range offers its maximum as the type; entry 1 below, which lists sizes,
  // offers the first of them instead.
  EXPECT_EQ(bih->biWidth, 640);
  EXPECT_EQ(bih->biHeight, 480);
  EXPECT_EQ(bih->biBitCount, 16);
  // For a FOURCC format the compression code equals the first field of the subtype GUID.
  EXPECT_EQ(bih->biCompression, MEDIASUBTYPE_YUY2.Data1);
  EXPECT_EQ(bih->biSizeImage, 640u * 480 * 2);
  // Intervals are in units of 100 ns: 10,000,000 / 30 gives 333333.
  EXPECT_EQ(platform::frameDurationOf(*mt), 333333);
  DeleteMediaType(mt);
  EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
  EXPECT_EQ(caps.VideoStandard, 1u);
  EXPECT_EQ(caps.MinOutputSize.cx, 160);
  EXPECT_EQ(caps.MinOutputSize.cy, 120);
  EXPECT_EQ(caps.MaxOutputSize.cx, 640);
  EXPECT_EQ(caps.MaxOutputSize.cy, 480);
  EXPECT_EQ(caps.OutputGranularityX, 160);
  EXPECT_EQ(caps.OutputGranularityY, 120);
  // The shortest interval comes from the fastest rate and the longest from the slowest: 30 fps
  // gives 333333, 5 fps gives 2000000.
  EXPECT_EQ(caps.MinFrameInterval, 333333);
  EXPECT_EQ(caps.MaxFrameInterval, 2000000);

  ASSERT_EQ(config->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(mt->formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(mt->cbFormat, sizeof(VIDEOINFOHEADER2));
  EXPECT_EQ(platform::bitmapHeaderOf(*mt)->biWidth, 320);  // the first listed size
  DeleteMediaType(mt);
  EXPECT_EQ(caps.guid, FORMAT_VideoInfo2);
  // 10,000,000 / 60 is 166666.67, so this value also shows that intervals are rounded, not cut
  // off.
  EXPECT_EQ(caps.MinFrameInterval, 166667);

  // An index past the end is S_FALSE, which lets a caller loop until the entries run out, while a
  // negative index or a null output is an error.
  EXPECT_EQ(config->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(config->GetStreamCaps(-1, &mt, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
  EXPECT_EQ(config->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
}

struct SizeCase {
  int cap;
  LONG w, h;
  REFERENCE_TIME interval;
  bool accepted;
};

TEST_F(StreamConfig, SetFormatTakesTheDescribedSizesAndRatesOnly) {
  // Sizes count from the minimum in granularity steps: 480x360 is 160 + 2 * 160 by 120 + 2 * 120,
  // while a width of 200 is only 40 past the minimum and falls between steps. The interval 666667
  // is 15 fps, and 100000 would be 100 fps against a maximum of 30. Once an entry lists sizes the
  // list decides: 640x480 fits entry 1's grid of 8 and is still refused.
  const SizeCase cases[] = {
      {0, 160, 120, 0, true},       {0, 480, 360, 666667, true},
      {0, 640, 480, 2000000, true}, {0, 200, 120, 0, false},  // off the granularity grid
      {0, 800, 600, 0, false},                                // past the maximum
      {0, 320, 240, 100000, false},                           // faster than the fastest rate
      {0, 320, -240, 0, false},                               // top-down is not offered
      {1, 1280, 960, 0, true},      {1, 640, 480, 0, false},  // on the grid, but not a listed size
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cap << ": " << c.w << "x" << c.h << " @" << c.interval);
    auto t = typeOf(c.cap, c.w, c.h, c.interval);
    const HRESULT hr = config->SetFormat(&t.get());
    if (!c.accepted) {
      EXPECT_EQ(hr, VFW_E_INVALIDMEDIATYPE);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    AM_MEDIA_TYPE* got = nullptr;
    ASSERT_EQ(config->GetFormat(&got), S_OK);
    EXPECT_EQ(got->subtype, t->subtype);
    EXPECT_EQ(platform::bitmapHeaderOf(*got)->biWidth, c.w);
    EXPECT_EQ(platform::bitmapHeaderOf(*got)->biHeight, c.h);
    EXPECT_EQ(static_cast<LONG>(platform::bitmapHeaderOf(*got)->biSizeImage),
              c.w * c.h * (c.cap == 0 ? 2 : 4));  // the size is filled in
    // An interval of 0 comes back as the entry's first rate, 333333 for entry 0 and 166667 for
    // entry 1.
    EXPECT_EQ(platform::frameDurationOf(*got), c.interval != 0 ? c.interval : (c.cap == 0 ? 333333 : 166667));
    DeleteMediaType(got);
  }
  // Null goes back to the default format.
  ASSERT_EQ(config->SetFormat(nullptr), S_OK);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(config->GetFormat(&got), S_OK);
  // The last accepted case left RGB32 at 1280x960 in place, so YUY2 at 640 can only come from the
  // reset.
  EXPECT_EQ(got->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(platform::bitmapHeaderOf(*got)->biWidth, 640);
  DeleteMediaType(got);
}

TEST_F(StreamConfig, ASetFormatIsWhatThePinConnectsWithAndReconnectsTo) {
  auto t = typeOf(0, 320, 240);
  ASSERT_EQ(config->SetFormat(&t.get()), S_OK);
  CaptureGraph g(filter);
  g.connect();
  EXPECT_EQ(g.connected.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(platform::bitmapHeaderOf(g.connected)->biWidth, 320);

  // A connected pin reconnects with the new format.
  auto t2 = typeOf(1, 1280, 960);
  ASSERT_EQ(config->SetFormat(&t2.get()), S_OK);
  // The grabber is asked, not the camera pin, so the new type is seen to have reached the other
  // side of the connection.
  AM_MEDIA_TYPE now{};
  ASSERT_EQ(g.grab->GetConnectedMediaType(&now), S_OK);
  EXPECT_EQ(now.subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(platform::bitmapHeaderOf(now)->biWidth, 1280);
  // The structure is on the stack, so only its format block is released; DeleteMediaType would
  // free the structure as well.
  FreeMediaType(now);

  // Not while running.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // The same type was accepted at the start of the test, which leaves the running state as the
  // reason for the refusal.
  EXPECT_EQ(config->SetFormat(&t.get()), VFW_E_NOT_STOPPED);
  g.control->Stop();
}

TEST_F(StreamConfig, PinsNameTheirCategoryAndTheFilterIsALiveSource) {
  EXPECT_EQ(pinCategory(pins[0].get()), PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(pinCategory(pins[1].get()), PIN_CATEGORY_PREVIEW);
  auto ks = pins[0].as<IKsPropertySet>();
  DWORD support = 0;
  EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, DWORD{KSPROPERTY_SUPPORT_GET});
  GUID g{};
  DWORD returned = 0;
  // A buffer of 8 bytes cannot hold a 16-byte GUID.
  EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, 8, &returned), E_UNEXPECTED);
  // The three refusals are told apart: an unknown property in the known set, an unknown set, and a
  // write to a property that can only be read.
  EXPECT_EQ(ks->Get(AMPROPSETID_Pin, 7, nullptr, 0, &g, sizeof g, &returned), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(ks->Get(IID_IUnknown, 0, nullptr, 0, &g, sizeof g, &returned), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(ks->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, sizeof g), E_PROP_ID_UNSUPPORTED);

  PIN_DIRECTION dir;
  ASSERT_EQ(pins[0]->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);

  CaptureGraph graph(filter);
  graph.connect();
  // A live source sends nothing while paused, so the renderer never receives the sample that would
  // complete the transition.
  EXPECT_EQ(graph.control->Pause(), S_FALSE);  // the graph: not every filter has cued
  FILTER_STATE state;
  // VFW_S_CANT_CUE is a success code: the filter is paused, but no data will come. The timeout of
  // 0 makes the call return at once.
  EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
}

}  // namespace

namespace {

// Frames the description accepts at the largest sizes: width x height x bits overflows 32
// bits, the byte count itself does not.
TEST(LargeFrames, SizesAreExactUpToTheLargestFrameADescriptionTakes) {
  // This test has no fixture, so it clears the devices itself before and after.
  vcam::removeAllDevices();
  ASSERT_EQ(vcam::addDevices(R"({"devices": [{"id": "big", "friendlyName": "Big Camera", "capabilities": [
      {"subtype": "YUY2", "size": [16384, 8192]},
      {"subtype": "RGB32", "size": [16384, 16384]},
      {"subtype": "MJPG", "size": [16384, 16384]}]}]})")
                .size(),
            1u);
  auto filter = bindDevice(L"big");
  ASSERT_TRUE(filter);
  auto config = pinsOf(filter.get()).at(0).as<IAMStreamConfig>();
  ASSERT_TRUE(config);
  // The byte counts are 268435456, 1073741824 and 805310464, and each fits in 32 bits. Multiplied
  // by 8 they reach 2^31 or more, past a signed 32-bit value, even before the frame rate is
  // counted. The LL suffix keeps the products here from overflowing int.
  const long long expected[] = {16384LL * 8192 * 2, 16384LL * 16384 * 4, 16384LL * 16384 * 3 + 4096};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(platform::bitmapHeaderOf(*mt)->biSizeImage, static_cast<DWORD>(expected[i]));
    if (i != 2) {
      EXPECT_EQ(mt->lSampleSize, static_cast<ULONG>(expected[i]));
    }
    // The bit rate saturates instead of wrapping.
    EXPECT_EQ(caps.MaxBitsPerSecond, 0x7FFFFFFF);
    DeleteMediaType(mt);
  }
  vcam::removeAllDevices();
}

}  // namespace
