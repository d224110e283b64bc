// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's capture classes over V4L2 sources: the devices of V4l2Devices.json, emulated
// behind the platform's seam (ORVEX_V4L2_EMULATE), listed, configured and streamed as an
// application would.
#include "CaptureSupport.h"

#include <Orvex/CrossBar.h>
#include <Orvex/FrameGrabber.h>
#include <Orvex/PropertyBase.h>
#include <Orvex/VideoControl.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

using namespace Orvex;
using namespace std::chrono_literals;

// Before the library first looks at the seam.
// NOLINTNEXTLINE(concurrency-mt-unsafe,cert-err58-cpp): set once, before any thread starts
const int kEmulated = setenv("ORVEX_V4L2_EMULATE", ORVEX_V4L2_DESCRIPTION, 1);

// Keeps the devices whose display name starts with the V4L2 prefix. rfind with position 0 can
// match at the very start alone, so a name that merely contains the prefix is left out.
std::vector<CVideoCaptureDeviceInfo> v4l2Devices() {
  std::vector<CVideoCaptureDeviceInfo> out;
  const auto all = CVideoCaptureDevice::getSystemCaptureDevices();  // held: the loop reads through it
  for (const auto& d : *all)
    if (d.getDisplayName().rfind(L"@device:v4l2:", 0) == 0) out.push_back(d);
  return out;
}

CVideoCaptureDeviceInfo byKey(const std::wstring& key) {
  for (const auto& d : v4l2Devices())
    if (d.getDisplayName() == L"@device:v4l2:" + key) return d;
  // Records a failure without stopping the test. The caller then goes on with an empty
  // description, so later failures in the same test may just follow from this one.
  ADD_FAILURE() << "not listed";
  return {};
}

// The port part of the key tells the two webcams apart: this one is at usb-0:1, the other at
// usb-0:2, and everything else in their keys is equal.
const std::wstring kFirst = L"pci-0000:00:14.0-usb-0:1:1.0-video-index0";
const std::wstring kCard = L"pci-0000:03:00.0-video-index0";

// The name /proc/self/maps gives the mapping that holds `p`.
std::string mappingName(const void* p) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    // A mapping covers lo up to but not including hi, so an address equal to hi belongs to a later
    // line. Lines whose range cannot be read are passed over.
    if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2 || at < lo || at >= hi) continue;
    const auto name = line.find("memfd:");
    // Cuts off what stands before "memfd:" so that callers can test the start of the name. Other
    // mappings return their whole line, which makes a failed check readable. An address in no
    // mapping gives an empty string.
    return name != std::string::npos ? line.substr(name) : line;
  }
  return {};
}

// Filled by the streaming side while the test thread waits, so both vectors are touched with the
// mutex held. The object has to outlive the registration of its callback, which keeps a plain
// pointer to it.
struct Frames {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> mappings;
  std::vector<long> sizes;

  static void onFrame(void* context, smart_com<IMediaSample>& sample) {
    auto* self = static_cast<Frames*>(context);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::lock_guard<std::mutex> lock(self->mutex);
    // The look-up walks through the process's whole mapping list, so it is done for the first four
    // frames; sizes are recorded for all of them.
    if (self->mappings.size() < 4) self->mappings.push_back(mappingName(p));
    self->sizes.push_back(sample->GetActualDataLength());
    self->changed.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping and after each wake-up, so frames that came earlier
    // count and a spurious wake-up does no harm. After ten seconds without enough frames the
    // result is false.
    return changed.wait_for(lock, 10s, [&] { return sizes.size() >= n; });
  }
};

TEST(V4l2Device, TwoIdenticalWebcamsAndACardAreListedByTheirPorts) {
  // setenv returned 0, so the variable is in place. Otherwise the device count below would say
  // nothing about the emulated set.
  ASSERT_EQ(kEmulated, 0);
  const auto devices = v4l2Devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].getFriendlyName(), L"Emulated Webcam");
  EXPECT_EQ(devices[1].getFriendlyName(), L"Emulated Webcam");
  EXPECT_EQ(devices[0].getDisplayName(), L"@device:v4l2:" + kFirst);
  EXPECT_EQ(devices[1].getDisplayName(), L"@device:v4l2:pci-0000:00:14.0-usb-0:2:1.0-video-index0");
  // Equal friendly names do not make two devices equal; the webcams differ in their display names.
  EXPECT_FALSE(devices[0] == devices[1]);
  EXPECT_EQ(devices[2].getFriendlyName(), L"Emulated Capture Card");
}

TEST(V4l2Device, FormatsPropertiesAndFlipThroughTheLibrary) {
  CVideoCaptureDevice device(byKey(kFirst));
  smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
  // -1 sets all the bits of the standard, so no analogue standard is excluded from the question.
  auto formats = pin->getAvailableVideoFormats(static_cast<tagAnalogVideoStandard>(-1));
  std::vector<std::string> seen;
  for (const CVideoFormat& f : *formats)
    seen.push_back(f.getSubTypeString() + " " + std::to_string(f.getSize().cx) + "x" + std::to_string(f.getSize().cy));
  // The three formats are looked up one by one, so further formats or another order do not break
  // the test.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "YUY2 640x480"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "YUY2 320x240"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "MJPG 640x480"), seen.end());

  auto properties = device.getProperties();
  std::map<std::string, smart_ptr<CPropertyBase>> byName;
  for (const auto& p : *properties) byName[p->getPropertyName()] = p;
  // Stops here if a name is missing: operator[] below would insert an empty pointer for it and the
  // dereference would fail.
  ASSERT_TRUE(byName.count("VideoProcAmp_Brightness"));
  ASSERT_TRUE(byName.count("CameraControl_Exposure"));
  auto& exposure = *byName["CameraControl_Exposure"];
  long min = 0, max = 0, delta = 0, def = 0, flags = 0;
  exposure.getRange(min, max, delta, def, flags);
  EXPECT_EQ(min, -11);
  EXPECT_EQ(max, -3);
  EXPECT_TRUE(exposure.isAutomaticAvailable());
  // In auto mode the value is the device's; setManual takes it over.
  EXPECT_TRUE(exposure.isAutomatic());
  // -6 lies inside the range of -11 to -3 read above. Setting a value by hand also ends automatic
  // mode, which the two checks after it confirm.
  exposure.setManual(-6);
  EXPECT_EQ(exposure.getValue(), -6);
  EXPECT_FALSE(exposure.isAutomatic());
  exposure.setAutomatic();
  EXPECT_TRUE(exposure.isAutomatic());
  auto& brightness = *byName["VideoProcAmp_Brightness"];
  brightness.setValue(20);
  EXPECT_EQ(brightness.getValue(), 20);
  EXPECT_FALSE(brightness.isAutomaticAvailable());

  ASSERT_TRUE(device.hasVideoControl());
  auto control = device.getVideoControl(PIN_CATEGORY_CAPTURE);
  EXPECT_TRUE(control->canFlipHorizontal());
  EXPECT_TRUE(control->canFlipVertical());
  EXPECT_FALSE(control->hasExternalTrigger());
  control->setFlipVertical(true);
  EXPECT_TRUE(control->getFlipVertical());
  // The two flips are separate switches: turning on the vertical one must not report the
  // horizontal one as on.
  EXPECT_FALSE(control->getFlipHorizontal());
  control->setFlipVertical(false);
  EXPECT_FALSE(device.hasVideoNorm());
  EXPECT_FALSE(device.hasCrossbar());
}

TEST(V4l2Device, NormsAndCrossbarOfACaptureCard) {
  CFilterGraph graph;
  CVideoCaptureDevice device(byKey(kCard));
  graph.addFilter(device);
  ASSERT_TRUE(device.hasVideoNorm());
  // Masks out the two norms of interest, so the card may offer others as well without failing the
  // comparison.
  EXPECT_EQ(device.getAvailableVideoNorms() & (AnalogVideo_PAL_B | AnalogVideo_NTSC_M),
            AnalogVideo_PAL_B | AnalogVideo_NTSC_M);
  device.setVideoNorm(AnalogVideo_NTSC_M);
  EXPECT_EQ(device.getVideoNorm(), AnalogVideo_NTSC_M);
  device.setVideoNorm(AnalogVideo_PAL_B);
  EXPECT_EQ(device.getVideoNorm(), AnalogVideo_PAL_B);
  capture_test::expectError([&] { device.setVideoNorm(AnalogVideo_SECAM_L); }, 35,
                            "void CVideoCaptureDevice::setVideoNorm");

  ASSERT_TRUE(device.hasCrossbar());
  CCrossbar crossbar = device.getCrossbar();
  ASSERT_EQ(crossbar.getInputChannelCount(), 2u);
  EXPECT_EQ(crossbar.getInputChannelType(0), PhysConn_Video_Composite);
  EXPECT_EQ(crossbar.getInputChannelType(1), PhysConn_Video_SVideo);
  // The input comes first and the output second: routing input 1 to output 0 makes getRoute(0u)
  // answer 1. The reverse route afterwards shows that the value really changes.
  crossbar.setRoute(1, 0);
  EXPECT_EQ(crossbar.getRoute(0u), 1u);
  crossbar.setRoute(0, 0);
  EXPECT_EQ(crossbar.getRoute(0u), 0u);
}

TEST(V4l2Device, FramesReachTheGrabberInTheDriverBuffers) {
  CFilterGraph graph;
  CVideoCaptureDevice device(byKey(kFirst));
  CFrameGrabber grabber;
  CFilter renderer(CLSID_NullRenderer, L"Null Renderer");
  graph.addFilter(device);
  graph.addFilter(grabber);
  graph.addFilter(renderer);
  smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
  CVideoFormat small;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_YUY2, 320, 240, small);
  // The format is chosen before the pin is connected, because the connection is made with it. The
  // frame size checked at the end follows from it.
  pin->setVideoFormat(small);
  graph.connect(*pin, *grabber.getInputPin(0));
  graph.connect(*grabber.getOutputPin(0), *renderer.getInputPin(0));
  Frames frames;
  // Registered before the graph starts, so the first frames are counted too.
  grabber.addCB(&frames, &Frames::onFrame);
  graph.startGraph();
  ASSERT_TRUE(frames.waitFor(20));
  // The graph stops before the callback is removed and before `frames` goes out of scope, so no
  // frame arrives for an object that is gone.
  graph.stopGraph();
  grabber.removeCB(&Frames::onFrame);
  std::lock_guard<std::mutex> lock(frames.mutex);
  // The sample's memory is still the driver's own buffer, recognised by its mapping name, so the
  // frame was not copied on its way to the grabber.
  for (const std::string& m : frames.mappings) EXPECT_EQ(m.rfind("memfd:orvex-v4l2-buffer", 0), 0u) << m;
  // YUY2 takes two bytes per pixel: 320 * 240 * 2 = 153600.
  for (long size : frames.sizes) EXPECT_EQ(size, 320 * 240 * 2);
}

}  // namespace
