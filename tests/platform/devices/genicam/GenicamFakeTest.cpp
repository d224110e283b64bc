// SPDX-License-Identifier: LGPL-2.1-or-later
// The GenICam source over Aravis's in-process Fake camera: listing, formats, features as
// properties (and the ones it lacks), the camera set, zero-copy streaming; and the serial
// number rule.
#include "GenicamSupport.h"

#include "devices/genicam/CameraInfo.h"
#include "devices/genicam/FeatureMap.h"
#include "devices/genicam/GenicamFormats.h"

#include <platform/base/MediaSample.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace genicam_test {
namespace {

class GenicamFake : public GenicamEnv {
 protected:
  // Runs before each test body, so genicamDevices() and bind() work on the Fake interface alone. A
  // test may search again later, as the listing test does with "none".
  void SetUp() override { search("Fake", nullptr); }
};

// A property that can't be read and one that isn't a BSTR both come back as an empty string, so a
// comparison with expected text fails in either case.
std::wstring bagText(IMoniker* m, const wchar_t* name) {
  ComPtr<IPropertyBag> bag;
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
  VARIANT v;
  VariantInit(&v);
  std::wstring text;
  if (bag->Read(name, &v, nullptr) == S_OK && v.vt == VT_BSTR) text = v.bstrVal;
  // VariantClear frees the BSTR that v owns, so the text has to be copied out first.
  VariantClear(&v);
  return text;
}

TEST_F(GenicamFake, ListedWithVendorModelAndSerialAndGoneWhenNotSearched) {
  auto listed = genicamDevices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].displayName, L"@device:genicam:Fake_1");
  EXPECT_EQ(listed[0].friendlyName, L"Aravis Fake");
  EXPECT_EQ(bagText(listed[0].moniker.get(), L"Vendor"), L"Aravis");
  EXPECT_EQ(bagText(listed[0].moniker.get(), L"Model"), L"Fake");
  EXPECT_EQ(bagText(listed[0].moniker.get(), L"DevicePath"), L"Fake_1");
  EXPECT_FALSE(bagText(listed[0].moniker.get(), L"SerialNumber").empty());
  // A second search replaces the first one, and the camera listed a moment ago must be gone from
  // the next enumeration.
  search("none", nullptr);
  EXPECT_TRUE(genicamDevices().empty());
}

TEST_F(GenicamFake, FormatsAreThePixelFormatsOverTheSizeRange) {
  auto f = bind(L"Fake_1");
  ASSERT_TRUE(f);
  auto config = vcam_test::pinsOf(f.get()).at(0).as<IAMStreamConfig>();
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  std::set<GUID> subtypes;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    subtypes.insert(mt->subtype);
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    // Each entry's own media type describes the largest frame of its range, so width and image
    // size are compared with MaxOutputSize.
    EXPECT_EQ(v->bmiHeader.biWidth, caps.MaxOutputSize.cx);
    EXPECT_EQ(v->bmiHeader.biSizeImage,
              platform::genicam::frameBytesOf(mt->subtype, caps.MaxOutputSize.cx, caps.MaxOutputSize.cy));
    EXPECT_GE(caps.OutputGranularityX, 1);
    // Intervals are in 100 ns units, so the smallest interval is the highest rate. The entry's
    // default must lie between the two limits.
    EXPECT_LE(caps.MinFrameInterval, v->AvgTimePerFrame);
    EXPECT_GE(caps.MaxFrameInterval, v->AvgTimePerFrame);
    EXPECT_EQ(caps.MaxOutputSize.cx, 2048);
    // GetStreamCaps hands over an allocated media type on every pass, and the caller has to free
    // it.
    DeleteMediaType(mt);
  }
  for (const GUID& wanted : {MEDIASUBTYPE_Y800, MEDIASUBTYPE_Y16, MEDIASUBTYPE_RGB24})
    EXPECT_EQ(subtypes.count(wanted), 1u);
  EXPECT_EQ(static_cast<int>(subtypes.size()), count);  // one entry a pixel format
}

TEST_F(GenicamFake, SetFormatSetsTheCameraAndRefusesSizesOffTheRange) {
  auto f = bind(L"Fake_1");
  ASSERT_TRUE(f);
  auto config = vcam_test::pinsOf(f.get()).at(0).as<IAMStreamConfig>();
  auto type = sized(config.get(), 0, 320, 240);
  ASSERT_EQ(config->SetFormat(&type.get()), S_OK);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(config->GetFormat(&got), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(got->pbFormat)->bmiHeader.biWidth, 320);
  DeleteMediaType(got);
  // The size range ends at a width of 2048, so 4096 lies outside it. The answer must be an error,
  // not a format cut down to fit.
  auto tooWide = sized(config.get(), 0, 4096, 240);
  EXPECT_EQ(config->SetFormat(&tooWide.get()), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(GenicamFake, GainAndExposureFollowTheFeaturesAndMissingOnesAreNotListed) {
  auto f = bind(L"Fake_1");
  ASSERT_TRUE(f);
  auto procAmp = f.as<IAMVideoProcAmp>();
  auto camera = f.as<IAMCameraControl>();
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  // GainRaw 0..10 with GainAuto.
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Gain, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 10);
  EXPECT_EQ(step, 1);
  // Masked because GainAuto may add the automatic flag; only manual control is required here.
  EXPECT_EQ(caps & VideoProcAmp_Flags_Manual, VideoProcAmp_Flags_Manual);
  ASSERT_EQ(procAmp->Set(VideoProcAmp_Gain, 7, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(propertyValue(f.get(), VideoProcAmp_Gain, false), 7);
  // 11 is one past the maximum. The read after it must still give 7, which shows that a refused
  // value is neither clamped to 10 nor written.
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Gain, 11, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(propertyValue(f.get(), VideoProcAmp_Gain, false), 7);
  // ExposureTimeAbs in microseconds as log2 seconds: 2^-5 s = 31250 µs.
  ASSERT_EQ(camera->GetRange(CameraControl_Exposure, &min, &max, &step, &def, &caps), S_OK);
  // Makes sure -5 lies inside the reported range, so that the Set below is a fair request.
  EXPECT_LE(min, -5);
  EXPECT_GE(max, -5);
  ASSERT_EQ(camera->Set(CameraControl_Exposure, -5, CameraControl_Flags_Manual), S_OK);
  EXPECT_EQ(propertyValue(f.get(), CameraControl_Exposure, true), -5);
  // No ExposureAuto: automatic is refused; no BlackLevel, no Gamma: not there at all.
  EXPECT_EQ(caps & CameraControl_Flags_Auto, 0);
  // The value -5 was accepted in manual mode just above, so the automatic flag alone must cause
  // this refusal.
  EXPECT_EQ(camera->Set(CameraControl_Exposure, -5, CameraControl_Flags_Auto), E_INVALIDARG);
  // A property the camera lacks answers E_PROP_ID_UNSUPPORTED from both calls, unlike a bad value
  // or mode on an existing property, which gives E_INVALIDARG.
  for (LONG p : {VideoProcAmp_Brightness, VideoProcAmp_Gamma, VideoProcAmp_Hue}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(procAmp->GetRange(p, &min, &max, &step, &def, &caps), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(procAmp->Set(p, 0, VideoProcAmp_Flags_Manual), E_PROP_ID_UNSUPPORTED);
  }
  // No ReverseX/Y: no flip.
  auto control = f.as<IAMVideoControl>();
  auto pin = vcam_test::pinsOf(f.get()).at(0);
  LONG vc = 0;
  ASSERT_EQ(control->GetCaps(pin.get(), &vc), S_OK);
  EXPECT_EQ(vc & (VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical), 0);
  EXPECT_EQ(control->SetMode(pin.get(), VideoControlFlag_FlipHorizontal), E_INVALIDARG);
}

// Item 102 carries the exposure as plain microseconds, not as the log2 seconds of
// IAMCameraControl, and item 101 has the same upper limit of 10 as the gain in IAMVideoProcAmp.
// Item 107 has no feature behind it on this camera.
TEST_F(GenicamFake, CameraSetItemsCarryGainAndExposureInTheCamerasUnits) {
  auto f = bind(L"Fake_1");
  ASSERT_TRUE(f);
  auto ks = f.as<IKsPropertySet>();
  DWORD support = 0;
  ASSERT_EQ(ks->QuerySupported(PROPSETID_OrvexCameraSet, 101, &support), S_OK);
  EXPECT_EQ(support, DWORD{KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET});
  EXPECT_EQ(ks->QuerySupported(PROPSETID_OrvexCameraSet, 107, &support), E_PROP_ID_UNSUPPORTED);
  ORVEX_CAMERA_SET_RECORD r{};
  r.value = 3000;
  r.flags = 2;
  // The same record is passed as instance data and as property data, and the Get below does
  // likewise.
  ASSERT_EQ(ks->Set(PROPSETID_OrvexCameraSet, 102, &r, sizeof r, &r, sizeof r), S_OK);
  ORVEX_CAMERA_SET_RECORD got{};
  DWORD returned = 0;
  ASSERT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 102, &got, sizeof got, &got, sizeof got, &returned), S_OK);
  EXPECT_EQ(returned, sizeof got);
  EXPECT_EQ(got.value, 3000);  // microseconds
  EXPECT_EQ(got.flags, 2);
  EXPECT_LT(got.minimum, got.maximum);
  EXPECT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 101, &got, sizeof got, &got, sizeof got, &returned), S_OK);
  EXPECT_EQ(got.maximum, 10);
  // Only the value changes; the flags stay as in the accepted exposure call. 11 is one above the
  // maximum just read.
  r.value = 11;
  EXPECT_EQ(ks->Set(PROPSETID_OrvexCameraSet, 101, &r, sizeof r, &r, sizeof r), E_INVALIDARG);
}

// Notes the size of the pool the samples come from and, when holding, keeps every sample
// until told to let go: the stream runs out of buffers meanwhile.
class HoldingLog : public platform::ComObject<ISampleGrabberCB> {
 public:
  explicit HoldingLog(bool hold) : holding_(hold) {}
  HRESULT SampleCB(double, IMediaSample* sample) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pool_ == 0) {  // the grabber works in place: this is the source's own sample
      ALLOCATOR_PROPERTIES props{};
      if (static_cast<platform::MediaSample*>(sample)->allocator()->GetProperties(&props) == S_OK)
        pool_ = props.cBuffers;
    }
    if (holding_) {
      // The extra reference keeps the sample from going back to its pool. held_ stores raw
      // pointers, so release() must give back exactly one reference for each entry.
      sample->AddRef();
      held_.push_back(sample);
    }
    // Counts held and passed samples alike, so waitForSeen() still makes progress after release(),
    // when held_ no longer grows.
    ++seen_;
    arrived_.notify_all();
    return S_OK;
  }
  // Not used for recording: the tests install this object with SetCallback mode 0, which selects
  // SampleCB.
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  // The predicate is checked before sleeping, so samples that arrived earlier count. False means
  // that 10 seconds passed without enough of them.
  bool waitForHeld(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, 10s, [&] { return held_.size() >= count; });
  }
  bool waitForSeen(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, 10s, [&] { return seen_ >= count; });
  }
  // Stays 0 until the first sample has arrived, so callers wait for one before they ask.
  LONG pool() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pool_;
  }
  void release() {
    std::vector<IMediaSample*> held;
    {
      // Clearing holding_ and emptying held_ under one lock means no sample can be added after the
      // swap and stay behind.
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    // Done outside the lock, because the last Release returns a buffer to its pool and SampleCB
    // may need the mutex while that happens.
    for (IMediaSample* s : held) s->Release();
  }
  // Gives back whatever a test that ended early still holds. After an earlier release() the list
  // is empty and this does nothing.
  ~HoldingLog() override { release(); }

 private:
  // Guards every field below it: SampleCB runs on the streaming thread while the test thread waits
  // and reads.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<IMediaSample*> held_;
  bool holding_;
  std::size_t seen_ = 0;
  LONG pool_ = 0;
};

class GenicamFakeStream : public GenicamFake {
 protected:
  // Fake_1 as Y800 at 64x48, `fps` frames per second.
  ComPtr<IBaseFilter> small(int fps) {
    auto f = bind(L"Fake_1");
    if (!f) return f;
    auto config = vcam_test::pinsOf(f.get()).at(0).as<IAMStreamConfig>();
    int index = -1, count = 0, size = 0;
    EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    // Stops at the first Y800 entry, so index stays -1 only when the camera offers none.
    for (int i = 0; i < count && index < 0; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps{};
      EXPECT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
      if (mt != nullptr && mt->subtype == MEDIASUBTYPE_Y800) index = i;
      DeleteMediaType(mt);
    }
    EXPECT_GE(index, 0);
    // EXPECT_GE only records the failure, so the function must return here itself before -1 is
    // used as an entry number.
    if (index < 0) return nullptr;
    auto type = sized(config.get(), index, 64, 48);
    // The frame time is in 100 ns units: 200 frames a second gives 50'000, and 20 gives 500'000.
    reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = 10'000'000 / fps;
    EXPECT_EQ(config->SetFormat(&type.get()), S_OK);
    return f;
  }
};

TEST_F(GenicamFakeStream, SamplesAreTheStreamsBuffersWithTheWholeFrame) {
  auto f = small(200);
  ASSERT_TRUE(f);
  SourceGraph g(f);
  auto pooled = platform::makeComObject<HoldingLog>(false);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(20));
  ASSERT_EQ(g.grabber.as<ISampleGrabber>()->SetCallback(pooled.get(), 0), S_OK);
  ASSERT_TRUE(pooled->waitForSeen(1));
  ASSERT_EQ(g.control->Stop(), S_OK);
  // A quarter second at 200 frames a second.
  const LONG pool = pooled->pool();
  EXPECT_EQ(pool, 50);
  const auto seen = g.log->seen();
  // Collects the distinct buffer addresses; a buffer that is used again adds nothing to the set.
  std::set<const BYTE*> buffers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    buffers.insert(seen[i].pointer);
    // Y800 takes one byte a pixel, so a whole frame is 64 x 48 = 3072 bytes.
    EXPECT_EQ(seen[i].bytes.size(), 64u * 48);
    ASSERT_TRUE(seen[i].timed);
    // Start times may be equal but must not go backwards.
    if (i > 0) {
      EXPECT_GE(seen[i].start, seen[i - 1].start);
    }
  }
  // The stream's own buffers, reused: never more than the pool holds.
  EXPECT_LE(buffers.size(), static_cast<std::size_t>(pool));
}

TEST_F(GenicamFakeStream, SlowRatesStillGetTheLeastPool) {
  auto f = small(20);
  ASSERT_TRUE(f);
  SourceGraph g(f);
  auto pooled = platform::makeComObject<HoldingLog>(false);
  ASSERT_EQ(g.grabber.as<ISampleGrabber>()->SetCallback(pooled.get(), 0), S_OK);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(pooled->waitForSeen(1));
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(pooled->pool(), 16);  // a quarter second would be 5
}

TEST_F(GenicamFakeStream, FramesLostForWantOfABufferCountAsDroppedWhileStreaming) {
  auto f = small(200);
  ASSERT_TRUE(f);
  SourceGraph g(f);
  auto holder = platform::makeComObject<HoldingLog>(true);
  ASSERT_EQ(g.grabber.as<ISampleGrabber>()->SetCallback(holder.get(), 0), S_OK);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(holder->waitForSeen(1));
  const auto pool = static_cast<std::size_t>(holder->pool());
  // With a pool of 0 the wait for held samples would succeed at once and the test would prove
  // nothing.
  ASSERT_GT(pool, 0u);
  // Every buffer held downstream: the camera's next frames find none.
  ASSERT_TRUE(holder->waitForHeld(pool));
  // At 200 frames a second this covers about 20 frame periods in which no buffer is free.
  std::this_thread::sleep_for(100ms);
  holder->release();
  // No more than the pool can arrive while everything is held, so five samples beyond it show that
  // the stream has recovered.
  ASSERT_TRUE(holder->waitForSeen(pool + 5));
  auto dropped = g.capture.as<IAMDroppedFrames>();
  LONG lost = 0, delivered = 0;
  ASSERT_EQ(dropped->GetNumDropped(&lost), S_OK);
  ASSERT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);
  // Counted while the graph still runs, not only when it ends.
  EXPECT_GT(lost, 0);
  EXPECT_GE(static_cast<std::size_t>(delivered), pool + 5);
  // Zeroed so that the check of frames[0] fails as well when no entry is copied.
  LONG frames[4] = {};
  LONG copied = 0;
  ASSERT_EQ(dropped->GetDroppedInfo(4, frames, &copied), S_OK);
  EXPECT_GT(copied, 0);
  // Lost frames take their place among the delivered ones: numbered after the held pool.
  EXPECT_GT(frames[0], static_cast<LONG>(pool));
  EXPECT_EQ(g.control->Stop(), S_OK);
}

// Digits alone are read as decimal, so "12345" is not taken for hexadecimal. Hexadecimal is
// recognised with the 0x prefix, and also without it when the text has letters, as in "DEADBEEF".
TEST(GenicamSerialNumber, TheSerialTextBecomesA32BitNumber) {
  struct Case {
    const char* serial;
    std::uint32_t expected;
  } cases[] = {
      {"", 0}, {"12345", 12345}, {"4294967295", 0xFFFFFFFFu}, {"0x1F", 0x1F}, {"DEADBEEF", 0xDEADBEEFu},
  };
  for (const Case& c : cases) {
    platform::genicam::CameraInfo info;
    info.serial = c.serial;
    EXPECT_EQ(info.serialNumber(), c.expected) << c.serial;
  }
  // Not a number (nor one that fits): its FNV-1a hash, stable and distinct.
  platform::genicam::CameraInfo a, b, big;
  a.serial = "GV01";
  b.serial = "GV02";
  big.serial = "4294967296";
  EXPECT_EQ(a.serialNumber(), a.serialNumber());
  EXPECT_NE(a.serialNumber(), b.serialNumber());
  // "4294967296" is 2^32. Cut to 32 bits it would be 0, and clamped it would be 0xFFFFFFFF; these
  // two checks rule out both.
  EXPECT_NE(big.serialNumber(), 0u);
  EXPECT_NE(big.serialNumber(), 0xFFFFFFFFu);
}

// Exposures that are no power of two must land on a whole step: 10000 µs is 0.01 s, whose log2 is
// about -6.64, giving -7, and 20 µs is about -15.6, giving -16. The way back is exact for -5,
// since 1'000'000 / 32 = 31250.
TEST(GenicamExposure, MicrosecondsToLog2SecondsAndBack) {
  using platform::genicam::FeatureMap;
  for (auto [us, log2] : {std::pair{1e6, 0}, {31250.0, -5}, {10000.0, -7}, {2e6, 1}, {20.0, -16}})
    EXPECT_EQ(FeatureMap::exposureToLog2(us), log2) << us;
  EXPECT_DOUBLE_EQ(FeatureMap::exposureFromLog2(-5), 31250.0);
}

}  // namespace
}  // namespace genicam_test
