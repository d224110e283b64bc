// SPDX-License-Identifier: LGPL-2.1-or-later
// The camera's control interfaces: image and camera properties (ranges, steps, auto modes,
// values kept by the device), video control (flip, trigger mode, frame-rate lists, the
// measured rate), and the private driver property sets read as the library reads them.
#include "VcamSupport.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/devicecontrol.h>

#include <cstring>
#include <thread>

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// Brightness has no value and so starts at its default 128, while Gain starts at 20 although its
// default is 10. Exposure gives no step and reads back as 1. value101 is odd and above 2^53, so a
// double cannot hold it exactly: it must pass through the description as an integer.
const char kCamera[] = R"({"devices": [{"id": "ctl", "friendlyName": "Control Camera", "serialNumber": 4023119,
  "videoProcAmp": {
    "Brightness": {"min": 0, "max": 255, "step": 1, "default": 128, "auto": true},
    "Gain": {"min": 0, "max": 100, "step": 5, "default": 10, "value": 20}
  },
  "cameraControl": {"Exposure": {"min": -13, "max": -1, "default": -6, "auto": true}},
  "videoControl": ["FlipHorizontal", "ExternalTrigger"],
  "deviceInfo": {"value100": 7, "text100": "board rev C", "value101": 81985529216486895, "text101": "fw 2.4"},
  "capabilities": [
    {"subtype": "Y800", "minSize": [320, 240], "maxSize": [640, 480], "granularity": [320, 240],
     "frameRates": [30, 10]},
    {"subtype": "RGB24", "size": [320, 240], "frameRates": [15]}
  ]}]})";

// The device registry is shared by the whole process and keeps property values. Emptying it before
// and after each test stops one test's Set calls from showing up as start values in the next.
class DeviceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    vcam::removeAllDevices();
    ASSERT_EQ(vcam::addDevices(kCamera).size(), 1u);
    filter = bindDevice(L"ctl");
    ASSERT_TRUE(filter);
  }
  void TearDown() override { vcam::removeAllDevices(); }
  ComPtr<IBaseFilter> filter;
};

// The camera flag picks the interface, because an id alone is ambiguous: both interfaces number
// their properties from 0.
struct Range {
  bool camera;
  LONG id;
  LONG min, max, step, def, caps, value, flags;
};

TEST_F(DeviceControl, PropertiesReportTheirDescribedRangesAndStartValues) {
  auto procAmp = filter.as<IAMVideoProcAmp>();
  auto cameraControl = filter.as<IAMCameraControl>();
  ASSERT_TRUE(procAmp && cameraControl);
  // The caps column is a bit mask with 1 for automatic and 2 for manual. Brightness and Exposure
  // are described with auto and give 3, and they also start in automatic mode. Gain has no auto,
  // gives 2 and starts manual.
  const Range ranges[] = {
      {false, VideoProcAmp_Brightness, 0, 255, 1, 128, 3, 128, VideoProcAmp_Flags_Auto},
      {false, VideoProcAmp_Gain, 0, 100, 5, 10, 2, 20, VideoProcAmp_Flags_Manual},
      {true, CameraControl_Exposure, -13, -1, 1, -6, 3, -6, CameraControl_Flags_Auto},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << (r.camera ? "camera " : "procamp ") << r.id);
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
    const HRESULT range = r.camera ? cameraControl->GetRange(r.id, &min, &max, &step, &def, &caps)
                                   : procAmp->GetRange(r.id, &min, &max, &step, &def, &caps);
    ASSERT_EQ(range, S_OK);
    EXPECT_EQ((std::vector<LONG>{min, max, step, def, caps}), (std::vector<LONG>{r.min, r.max, r.step, r.def, r.caps}));
    ASSERT_EQ(r.camera ? cameraControl->Get(r.id, &value, &flags) : procAmp->Get(r.id, &value, &flags), S_OK);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(flags, r.flags);
  }
  // What is not described is not there; the two interfaces do not mix their numbers.
  LONG v = 0, f = 0;
  // Contrast is a valid id that this camera leaves out. CameraControl_Pan has the number 0, the
  // same as VideoProcAmp_Brightness, so a lookup that ignored the interface would find Brightness
  // here and succeed.
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Contrast, &v, &f), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(cameraControl->Get(CameraControl_Pan, &v, &f), E_PROP_ID_UNSUPPORTED);
  // Gain is 9, the last id of its enumeration, so 10 is just past the end and -1 is just before
  // the start. Both must be refused like a property that is not described.
  EXPECT_EQ(procAmp->Get(10, &v, &f), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(cameraControl->Get(-1, &v, &f), E_PROP_ID_UNSUPPORTED);
}

TEST_F(DeviceControl, SetChecksRangeStepAndModeAndTheDeviceKeepsTheValue) {
  auto procAmp = filter.as<IAMVideoProcAmp>();
  struct SetCase {
    LONG id, value, flags;
    HRESULT expected;
  };
  // The order matters: each accepted Set comes before the refused ones for the same property, so
  // the reads below would show a refused value that got through. The flags must name exactly one
  // mode, hence 0 and 3 both fail. For Gain, 35 is seven steps of 5 from the minimum 0, and 37
  // leaves a remainder of 2. 40 is on the step and in range, so only its mode can be the reason
  // for the refusal.
  const SetCase cases[] = {
      {VideoProcAmp_Brightness, 200, VideoProcAmp_Flags_Manual, S_OK},
      {VideoProcAmp_Brightness, 256, VideoProcAmp_Flags_Manual, E_INVALIDARG},
      {VideoProcAmp_Brightness, -1, VideoProcAmp_Flags_Manual, E_INVALIDARG},
      {VideoProcAmp_Brightness, 100, 0, E_INVALIDARG},
      {VideoProcAmp_Brightness, 100, 3, E_INVALIDARG},
      {VideoProcAmp_Gain, 35, VideoProcAmp_Flags_Manual, S_OK},
      {VideoProcAmp_Gain, 37, VideoProcAmp_Flags_Manual, E_INVALIDARG},  // off the step
      {VideoProcAmp_Gain, 40, VideoProcAmp_Flags_Auto, E_INVALIDARG},    // no automatic mode
      {VideoProcAmp_Hue, 0, VideoProcAmp_Flags_Manual, E_PROP_ID_UNSUPPORTED},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " = " << c.value << " flags " << c.flags);
    EXPECT_EQ(procAmp->Set(c.id, c.value, c.flags), c.expected);
  }
  // A refused Set changed nothing; the accepted ones hold for a new filter of the device.
  auto again = bindDevice(L"ctl").as<IAMVideoProcAmp>();
  ASSERT_TRUE(again);
  LONG value = 0, flags = 0;
  ASSERT_EQ(again->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  ASSERT_EQ(again->Get(VideoProcAmp_Gain, &value, &flags), S_OK);
  EXPECT_EQ(value, 35);

  auto cameraControl = filter.as<IAMCameraControl>();
  // The manual Set moves the value and mode away from their start, so the Get that follows cannot
  // pass merely because nothing ever changed.
  EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, -3, CameraControl_Flags_Manual), S_OK);
  EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, -6, CameraControl_Flags_Auto), S_OK);
  ASSERT_EQ(cameraControl->Get(CameraControl_Exposure, &value, &flags), S_OK);
  EXPECT_EQ(value, -6);
  EXPECT_EQ(flags, CameraControl_Flags_Auto);
}

TEST_F(DeviceControl, FrameRateListsFollowTheCapabilityAndSize) {
  auto vc = filter.as<IAMVideoControl>();
  ASSERT_TRUE(vc);
  auto pin = pinsOf(filter.get()).at(0);
  LONG caps = 0;
  ASSERT_EQ(vc->GetCaps(pin.get(), &caps), S_OK);
  // The one described word ExternalTrigger yields two capability bits, the enable bit and the
  // trigger bit. FlipVertical is not described and must be missing from the mask.
  EXPECT_EQ(caps, VideoControlFlag_FlipHorizontal | VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger);

  struct ListCase {
    LONG index;
    SIZE size;
    std::vector<LONGLONG> rates;  // empty: refused
  };
  // Rates are frame intervals in units of 100 ns, rounded to the nearest: 10000000 / 30 gives
  // 333333, and 10000000 / 15 gives 666667. The first entry's sizes run from 320x240 in steps of
  // 320 and 240, so 480x360 is inside the limits but half a step off. Index 2 is one past the last
  // capability.
  const ListCase cases[] = {
      {0, {640, 480}, {333333, 1000000}},
      {0, {320, 240}, {333333, 1000000}},
      {0, {480, 360}, {}},  // not a size of the entry
      {1, {320, 240}, {666667}},
      {2, {320, 240}, {}},
      {-1, {320, 240}, {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << ": " << c.size.cx << "x" << c.size.cy);
    LONG count = 0;
    LONGLONG* list = nullptr;
    // On success the callee allocates the list and the caller owns it, which is why it goes to
    // CoTaskMemFree once it has been compared.
    const HRESULT hr = vc->GetFrameRateList(pin.get(), c.index, c.size, &count, &list);
    if (c.rates.empty()) {
      EXPECT_EQ(hr, E_INVALIDARG);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<LONGLONG>(list, list + count), c.rates);
    CoTaskMemFree(list);
    LONGLONG fastest = 0;
    ASSERT_EQ(vc->GetMaxAvailableFrameRate(pin.get(), c.index, c.size, &fastest), S_OK);
    // The highest rate is the shortest interval, so the minimum is the right one to take: 333333
    // for the first entry, not 1000000.
    EXPECT_EQ(fastest, *std::min_element(c.rates.begin(), c.rates.end()));
  }
  // Another filter's pin is not one of ours.
  CaptureGraph other(bindDevice(L"ctl"));
  LONG count = 0;
  EXPECT_EQ(vc->GetFrameRateList(pinsOf(other.grabber.get()).at(0).get(), 0, {320, 240}, &count, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(vc->GetCaps(nullptr, &caps), E_INVALIDARG);
}

TEST_F(DeviceControl, FlipMirrorsTheBarsAndTheMeasuredRateFollowsThePace) {
  auto vc = filter.as<IAMVideoControl>();
  auto pin = pinsOf(filter.get()).at(0);
  EXPECT_EQ(vc->SetMode(pin.get(), VideoControlFlag_FlipVertical), E_INVALIDARG);  // not offered
  ASSERT_EQ(vc->SetMode(pin.get(), VideoControlFlag_FlipHorizontal), S_OK);
  LONGLONG rate = 0;
  // No rate can be measured before the graph runs. For the same reason the successful query
  // further down has to come before Stop.
  EXPECT_EQ(vc->GetCurrentActualFrameRate(pin.get(), &rate), VFW_E_NOT_RUNNING);

  CaptureGraph g(filter);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(20));
  ASSERT_EQ(vc->GetCurrentActualFrameRate(pin.get(), &rate), S_OK);
  g.control->Stop();
  // Measured: never faster than the 30 fps pace allows (a loaded machine may deliver slower,
  // so there is no upper bound).
  EXPECT_GT(rate, 333333 / 2);

  // Counters start at 0 and no frame is dropped, so the frame at index 3 must carry the number 3.
  // Reading it also shows that the strip stays legible while the picture is flipped.
  const Frame f = g.log->seen().at(3);
  std::uint32_t counter = 0;
  ASSERT_TRUE(vcam::readCounter(g.connected, f.bytes.data(), static_cast<long>(f.bytes.size()), counter));
  EXPECT_EQ(counter, 3u);  // the counter strip is not mirrored
  const int w = platform::bitmapHeaderOf(g.connected)->biWidth;
  // The index is row times width plus column, which holds for one byte per pixel and rows without
  // padding, as in Y800 at these widths. Row 120 crosses the bars, and staying 5 pixels from each
  // edge keeps the samples inside the outermost bars.
  EXPECT_LT(f.bytes[static_cast<std::size_t>(120) * w + 5], 40);       // black bar now on the left
  EXPECT_GT(f.bytes[static_cast<std::size_t>(120) * w + w - 5], 150);  // white on the right
}

TEST_F(DeviceControl, TriggerModeSwitchedOnWhileRunningWaitsForTriggers) {
  auto vc = filter.as<IAMVideoControl>();
  auto pin = pinsOf(filter.get()).at(0);
  CaptureGraph g(filter);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(3));  // free running first
  ASSERT_EQ(vc->SetMode(pin.get(), VideoControlFlag_ExternalTriggerEnable), S_OK);
  // A frame already being paced may still come: wait until the stream has gone quiet (a
  // camera that kept free running never does, and the check below fails).
  std::size_t settled = g.log->seen().size();
  // Each pass waits for one frame more than were last counted and then counts again, so the loop
  // ends at the first 300 ms without a frame. Even the 10 fps rate would deliver about three
  // frames in that time. The limit of 20 passes keeps a camera that never stops from hanging the
  // test.
  for (int i = 0; i < 20 && g.log->waitFor(settled + 1, 300ms); ++i) settled = g.log->seen().size();
  EXPECT_FALSE(g.log->waitFor(settled + 1, 300ms));

  // The enable bit has to be sent along with the trigger bit, since SetMode replaces the whole
  // mode. One call releases one frame: settled + 1 must arrive and settled + 2 must not.
  ASSERT_EQ(vc->SetMode(pin.get(), VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger), S_OK);
  EXPECT_TRUE(g.log->waitFor(settled + 1));
  EXPECT_FALSE(g.log->waitFor(settled + 2, 200ms));
  LONG mode = 0;
  ASSERT_EQ(vc->GetMode(pin.get(), &mode), S_OK);
  EXPECT_EQ(mode, VideoControlFlag_ExternalTriggerEnable);  // the trigger bit fires, it does not stay

  // Back to free running.
  ASSERT_EQ(vc->SetMode(pin.get(), 0), S_OK);
  // The triggered frame accounts for settled + 1, so reaching settled + 4 takes three more frames
  // that nobody triggered.
  EXPECT_TRUE(g.log->waitFor(settled + 4));
  g.control->Stop();
  std::uint32_t last = 0;
  const auto frames = g.log->seen();
  // The counter must equal the index across both mode changes. Time spent waiting for a trigger
  // therefore uses up no numbers, and no frame is lost or repeated on the way back to free
  // running.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(
        vcam::readCounter(g.connected, frames[i].bytes.data(), static_cast<long>(frames[i].bytes.size()), last));
    EXPECT_EQ(last, i);
  }
}

// As the library reads them: one zeroed buffer as instance and property data, exact length.
TEST_F(DeviceControl, PrivatePropertySetsGiveSerialNumberAndDeviceRecord) {
  auto ks = filter.as<IKsPropertySet>();
  ASSERT_TRUE(ks);
  DWORD support = 0;
  ASSERT_EQ(ks->QuerySupported(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, &support), S_OK);
  EXPECT_EQ(support & KSPROPERTY_SUPPORT_GET, DWORD{KSPROPERTY_SUPPORT_GET});
  BYTE serial[32] = {};
  DWORD returned = 0;
  // The same buffer is passed as instance data and as property data, and both lengths must be the
  // full 32 bytes. The answer leaves the first 24 bytes to the property header and puts the number
  // behind them.
  ASSERT_EQ(ks->Get(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, serial, 32, serial, 32, &returned), S_OK);
  EXPECT_EQ(returned, 32u);
  std::uint32_t number = 0;
  std::memcpy(&number, serial + 24, 4);
  EXPECT_EQ(number, 4023119u);

  BYTE info[288] = {};
  ASSERT_EQ(ks->Get(PROPSETID_OrvexDeviceInfo, ORVEX_DEVICE_INFO_ITEM_100, info, 288, info, 288, &returned), S_OK);
  EXPECT_EQ(returned, 288u);
  std::int32_t v100 = 0;
  std::memcpy(&v100, info + 24, 4);
  EXPECT_EQ(v100, 7);
  // The text follows the value directly, so its offset depends on the width of the value: 24 + 4 =
  // 28 for the 32-bit item 100, and 24 + 8 = 32 for the 64-bit item 101.
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 28), "board rev C");
  // The buffer is also input to the next Get, and clearing it keeps item 100's text from being
  // taken for part of item 101's answer.
  std::memset(info, 0, sizeof info);
  ASSERT_EQ(ks->Get(PROPSETID_OrvexDeviceInfo, ORVEX_DEVICE_INFO_ITEM_101, info, 288, info, 288, &returned), S_OK);
  std::int64_t v101 = 0;
  std::memcpy(&v101, info + 24, 8);
  EXPECT_EQ(v101, 81985529216486895LL);
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 32), "fw 2.4");

  EXPECT_EQ(ks->Get(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, serial, 16, serial, 16, &returned),
            E_UNEXPECTED);
  // The two errors are distinct: an unknown item in a known set gives E_PROP_ID_UNSUPPORTED, an
  // unknown set gives E_PROP_SET_UNSUPPORTED.
  EXPECT_EQ(ks->QuerySupported(PROPSETID_OrvexDeviceInfo, 102, &support), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(ks->Set(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, serial, 32, serial, 32),
            E_PROP_ID_UNSUPPORTED);

  // A device that describes no record has no such items.
  ASSERT_EQ(vcam::addDevices(R"({"devices": [{"id": "plain", "friendlyName": "Plain",
      "capabilities": [{"subtype": "Y800", "size": [64, 48]}]}]})")
                .size(),
            1u);
  // This device was added beside the first one, which stays registered. It describes no serial
  // number either, yet the serial number item is still supported, unlike the device record.
  auto plain = bindDevice(L"plain").as<IKsPropertySet>();
  EXPECT_EQ(plain->QuerySupported(PROPSETID_OrvexDeviceInfo, ORVEX_DEVICE_INFO_ITEM_100, &support),
            E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(plain->QuerySupported(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, &support), S_OK);
  ASSERT_TRUE(plain.as<IAMVideoProcAmp>());  // offered; every property answers unsupported
  LONG value = 0, flags = 0;
  EXPECT_EQ(plain.as<IAMVideoProcAmp>()->Get(VideoProcAmp_Brightness, &value, &flags), E_PROP_ID_UNSUPPORTED);
}

}  // namespace

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// The fixture keeps no filter. Each test binds the device anew whenever it needs one, which is how
// it can tell state kept by the device from state kept by a filter. The second device describes
// neither a decoder nor a transport and serves as the negative case.
class AnalogDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    vcam::removeAllDevices();
    ASSERT_EQ(vcam::addDevices(R"({"devices": [
      {"id": "tv", "friendlyName": "Analog Camera",
       "analogVideoDecoder": {"available": 17, "current": 16},
       "transport": {"modes": [100, 200, 300]},
       "capabilities": [{"subtype": "UYVY", "size": [720, 576], "frameRates": [25]}]},
      {"id": "usb", "friendlyName": "USB Camera", "capabilities": [{"subtype": "UYVY", "size": [64, 48]}]}
    ]})")
                  .size(),
              2u);
  }
  void TearDown() override { vcam::removeAllDevices(); }
};

TEST_F(AnalogDevice, DecoderSwitchesAmongTheDescribedNormsAndTheDeviceKeepsIt) {
  auto dec = bindDevice(L"tv").as<IAMAnalogVideoDecoder>();
  ASSERT_TRUE(dec);
  LONG v = 0;
  ASSERT_EQ(dec->get_AvailableTVFormats(&v), S_OK);
  // The described 17 is the mask 1 | 16, the two norms offered, and current is the single bit 16.
  // The line count follows the current norm: 625 for PAL_B here, 525 after the switch to NTSC_M.
  EXPECT_EQ(v, AnalogVideo_NTSC_M | AnalogVideo_PAL_B);
  ASSERT_EQ(dec->get_TVFormat(&v), S_OK);
  EXPECT_EQ(v, AnalogVideo_PAL_B);
  ASSERT_EQ(dec->get_NumberOfLines(&v), S_OK);
  EXPECT_EQ(v, 625);
  EXPECT_EQ(dec->put_TVFormat(AnalogVideo_SECAM_B), E_INVALIDARG);                     // not offered
  EXPECT_EQ(dec->put_TVFormat(AnalogVideo_NTSC_M | AnalogVideo_PAL_B), E_INVALIDARG);  // not one norm
  ASSERT_EQ(dec->put_TVFormat(AnalogVideo_NTSC_M), S_OK);
  ASSERT_EQ(dec->put_OutputEnable(0), S_OK);

  auto again = bindDevice(L"tv").as<IAMAnalogVideoDecoder>();
  ASSERT_EQ(again->get_TVFormat(&v), S_OK);
  EXPECT_EQ(v, AnalogVideo_NTSC_M);
  ASSERT_EQ(again->get_NumberOfLines(&v), S_OK);
  EXPECT_EQ(v, 525);
  ASSERT_EQ(again->get_OutputEnable(&v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(again->get_TVFormat(nullptr), E_POINTER);

  // The interface itself is missing here, whereas IAMVideoProcAmp is offered even by a device that
  // describes no properties.
  EXPECT_FALSE(bindDevice(L"usb").as<IAMAnalogVideoDecoder>());  // only when described
}

TEST_F(AnalogDevice, TransportTakesItsDescribedModesOnly) {
  auto t = bindDevice(L"tv").as<IAMExtTransport>();
  ASSERT_TRUE(t);
  LONG mode = 0;
  ASSERT_EQ(t->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 100);
  // 250 lies between two described modes, so the check must be membership in the list and not a
  // range. The start mode 100 is the first one listed.
  EXPECT_EQ(t->put_Mode(250), E_INVALIDARG);
  ASSERT_EQ(t->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 100);
  ASSERT_EQ(t->put_Mode(300), S_OK);
  ASSERT_EQ(bindDevice(L"tv").as<IAMExtTransport>()->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 300);
  EXPECT_FALSE(bindDevice(L"usb").as<IAMExtTransport>());
}

}  // namespace

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// One 48-byte camera-set record, as both instance and property data.
struct Record {
  BYTE b[48] = {};
  // Offsets count bytes from the start of the record, header included, and are not checked: the
  // last valid one is 44. Copying with memcpy avoids reading a LONG through a byte pointer.
  LONG at(int offset) const {
    LONG v = 0;
    std::memcpy(&v, b + offset, 4);
    return v;
  }
  void put(int offset, LONG v) { std::memcpy(b + offset, &v, 4); }
};

TEST(PrivateCameraSet, ItemsReadAndWriteTheirRecordsAndPhysicalUnitsTheirFlags) {
  // There is no fixture here, so the test empties the registry itself, at the start and again at
  // the end.
  vcam::removeAllDevices();
  ASSERT_EQ(vcam::addDevices(R"({"devices": [{"id": "fw", "friendlyName": "Fw Camera",
      "cameraSet": {"101": {"min": 0, "max": 4095, "default": 511, "auto": true},
                    "102": {"min": 1, "max": 30, "default": 4}, "units": [1, 0]},
      "physicalUnits": [0, 1],
      "capabilities": [{"subtype": "Y800", "size": [64, 48]}]}]})")
                .size(),
            1u);
  auto ks = bindDevice(L"fw").as<IKsPropertySet>();
  ASSERT_TRUE(ks);
  DWORD support = 0, returned = 0;
  for (DWORD id : {101u, 102u, 103u, 104u, 107u}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(ks->QuerySupported(PROPSETID_OrvexCameraSet, id, &support), S_OK);
    EXPECT_EQ(support, DWORD{KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET});
  }
  EXPECT_EQ(ks->QuerySupported(PROPSETID_OrvexCameraSet, 105, &support), E_PROP_ID_UNSUPPORTED);

  Record r;
  ASSERT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 101, r.b, 48, r.b, 48, &returned), S_OK);
  EXPECT_EQ(returned, 48u);
  // The fields from offset 24 on are value, mode flags, automatic mode available, minimum, maximum
  // and default. The value starts at the default 511, and flag 1 means automatic, 2 manual.
  EXPECT_EQ((std::vector<LONG>{r.at(24), r.at(28), r.at(32), r.at(36), r.at(40), r.at(44)}),
            (std::vector<LONG>{511, 1, 1, 0, 4095, 511}));

  struct SetCase {
    DWORD id;
    LONG value, flags;
    HRESULT expected;
  };
  // The cases build on each other. Item 101 is set to 1000, 4096 is refused as one above the
  // maximum, and the last case switches to automatic with a value of 0 that is accepted but not
  // stored. The read below therefore expects 1000 together with flag 1.
  const SetCase cases[] = {
      {101, 1000, 2, S_OK},       {101, 4096, 2, E_INVALIDARG}, {102, 0, 1, E_INVALIDARG},  // 102 has no auto
      {102, 31, 2, E_INVALIDARG}, {102, 12, 2, S_OK},           {101, 0, 1, S_OK},          // auto keeps the value
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " = " << c.value << " flags " << c.flags);
    Record s;
    s.put(24, c.value);
    s.put(28, c.flags);
    EXPECT_EQ(ks->Set(PROPSETID_OrvexCameraSet, c.id, s.b, 48, s.b, 48), c.expected);
  }
  Record after;
  ASSERT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 101, after.b, 48, after.b, 48, &returned), S_OK);
  EXPECT_EQ(after.at(24), 1000);
  EXPECT_EQ(after.at(28), 1);
  ASSERT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 102, after.b, 48, after.b, 48, &returned), S_OK);
  EXPECT_EQ(after.at(24), 12);
  EXPECT_EQ(after.at(32), 0);  // no automatic mode

  Record units;
  ASSERT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 103, units.b, 48, units.b, 48, &returned), S_OK);
  // Item 103 takes its start value from the first entry of units, which is 1. Writing 0 and
  // reading again shows that the item can be switched.
  EXPECT_EQ(units.at(24), 1);
  units.put(24, 0);
  ASSERT_EQ(ks->Set(PROPSETID_OrvexCameraSet, 103, units.b, 48, units.b, 48), S_OK);
  ASSERT_EQ(ks->Get(PROPSETID_OrvexCameraSet, 103, units.b, 48, units.b, 48, &returned), S_OK);
  EXPECT_EQ(units.at(24), 0);

  BYTE pu[64] = {};
  ASSERT_EQ(ks->Get(PROPSETID_OrvexPhysicalUnits, 1, pu, 64, pu, 64, &returned), S_OK);
  EXPECT_EQ(returned, 64u);
  LONG first = -1, second = -1;
  // The flags are stored in reverse: the first described unit is at offset 48 and the second at
  // 44. The description [0, 1] therefore reads as 0 at 48 and 1 at 44.
  std::memcpy(&second, pu + 44, 4);
  std::memcpy(&first, pu + 48, 4);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  std::memset(pu, 0, sizeof pu);
  const LONG one = 1;
  std::memcpy(pu + 48, &one, 4);  // first on, second off
  // One Set writes both flags at once, so the zero left at offset 44 by the memset switches the
  // second unit off.
  ASSERT_EQ(ks->Set(PROPSETID_OrvexPhysicalUnits, 1, pu, 64, pu, 64), S_OK);
  auto again = bindDevice(L"fw").as<IKsPropertySet>();  // kept by the device
  ASSERT_EQ(again->Get(PROPSETID_OrvexPhysicalUnits, 1, pu, 64, pu, 64, &returned), S_OK);
  std::memcpy(&second, pu + 44, 4);
  std::memcpy(&first, pu + 48, 4);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(again->Get(PROPSETID_OrvexPhysicalUnits, 1, pu, 63, pu, 63, &returned), E_UNEXPECTED);

  // A device without these sets does not answer them.
  ASSERT_EQ(vcam::addDevices(R"({"devices": [{"id": "plain", "friendlyName": "Plain",
      "capabilities": [{"subtype": "Y800", "size": [64, 48]}]}]})")
                .size(),
            1u);
  auto plain = bindDevice(L"plain").as<IKsPropertySet>();
  // Here the whole set is unknown to the device. The device record set behaves differently:
  // without a record it stays known and only its items are refused.
  EXPECT_EQ(plain->QuerySupported(PROPSETID_OrvexCameraSet, 101, &support), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(plain->QuerySupported(PROPSETID_OrvexPhysicalUnits, 1, &support), E_PROP_SET_UNSUPPORTED);
  vcam::removeAllDevices();
}

}  // namespace
