// SPDX-License-Identifier: LGPL-2.1-or-later
// The GenICam source over the real GigE Vision protocol, against Aravis's fake GigE camera
// process on 127.0.0.1 (opened by address: no discovery broadcast): formats, gain and
// exposure, the software trigger (one frame per trigger) and the camera dying mid-stream; and,
// in a private network namespace only, GigE Vision discovery on loopback and its kept list.
#include "GenicamSupport.h"

#include "devices/genicam/ArvSystem.h"
#include "devices/genicam/CameraInfo.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

namespace genicam_test {
namespace {

// Before main, while the process has one thread: a network namespace of its own holding only
// loopback, when one can be made. The fake camera started from it lives there too, so nothing
// these tests send leaves the process's namespace and two runs of the suite at once do not
// share the camera's fixed port. Without it they use the host's loopback.
bool privateNetwork() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  close(s);
  return up;
}
const bool kPrivateNetwork = privateNetwork();

// The serial number item of a filter on the fake camera: "GV4711" is no number, so the rule
// hashes it.
void expectFakeSerial(IBaseFilter* f) {
  ORVEX_SERIAL_NUMBER_RECORD r{};
  DWORD returned = 0;
  ASSERT_EQ(ComPtr<IBaseFilter>(f).as<IKsPropertySet>()->Get(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, &r,
                                                             sizeof r, &r, sizeof r, &returned),
            S_OK);
  platform::genicam::CameraInfo expected;
  expected.serial = "GV4711";
  EXPECT_EQ(r.serialNumber, expected.serialNumber());
}

class GenicamGigE : public FakeGvCamera {
 protected:
  // A small Mono8 format at a high rate, so that the tests stream many frames quickly.
  ComPtr<IBaseFilter> smallCamera(REFERENCE_TIME interval = 10'000'000 / 100) {
    auto f = bind(L"127.0.0.1");
    if (!f) return f;
    auto config = vcam_test::pinsOf(f.get()).at(0).as<IAMStreamConfig>();
    int count = 0, size = 0;
    EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps{};
      EXPECT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
      const bool mono = mt->subtype == MEDIASUBTYPE_Y800;
      DeleteMediaType(mt);
      if (!mono) continue;
      auto type = sized(config.get(), i, 128, 96);
      reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = interval;
      EXPECT_EQ(config->SetFormat(&type.get()), S_OK);
      return f;
    }
    ADD_FAILURE() << "no Mono8 entry";
    return nullptr;
  }
};

TEST_F(GenicamGigE, ListedByAddressWithTheCamerasSerialAndFormats) {
  if (!kPrivateNetwork) std::cerr << "no private network namespace: the host's loopback is used\n";
  auto listed = genicamDevices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].displayName, L"@device:genicam:127.0.0.1");
  auto f = bind(L"127.0.0.1");
  ASSERT_TRUE(f);
  expectFakeSerial(f.get());
}

TEST_F(GenicamGigE, FramesArriveAtTheSetSizeAndGainAndExposureReachTheCamera) {
  auto f = smallCamera();
  ASSERT_TRUE(f);
  ASSERT_EQ(f.as<IAMVideoProcAmp>()->Set(VideoProcAmp_Gain, 4, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(f.as<IAMCameraControl>()->Set(CameraControl_Exposure, -8, CameraControl_Flags_Manual), S_OK);
  // Read back through a second connection's view: the camera holds them.
  EXPECT_EQ(propertyValue(f.get(), VideoProcAmp_Gain, false), 4);
  EXPECT_EQ(propertyValue(f.get(), CameraControl_Exposure, true), -8);
  SourceGraph g(f);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(10));
  ASSERT_EQ(g.control->Stop(), S_OK);
  for (const auto& s : g.log->seen()) EXPECT_EQ(s.bytes.size(), 128u * 96);
  EXPECT_EQ(droppedOf(g), 0);
}

TEST_F(GenicamGigE, RunAgainRightAfterStopStreamsAgain) {
  auto f = smallCamera();
  ASSERT_TRUE(f);
  SourceGraph g(f);
  g.connect();
  // The stream's teardown finishes after Stop returns; the next Run waits for it, so that the
  // old stream's end does not undo the new one's channel.
  std::size_t total = 0;
  for (int run = 1; run <= 3; ++run) {
    ASSERT_TRUE(SUCCEEDED(g.control->Run())) << "run " << run;
    ASSERT_TRUE(g.log->waitFor(total + 5)) << "run " << run;
    const auto stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(g.control->Stop(), S_OK);
    std::cerr
        << "run " << run << ": Stop took "
        << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stopping).count() /
               1000.0
        << " ms\n";
    total = g.log->seen().size();
  }
  EXPECT_EQ(droppedOf(g), 0);
}

TEST_F(GenicamGigE, SoftwareTriggerGivesOneFramePerCall) {
  auto f = smallCamera();
  ASSERT_TRUE(f);
  auto control = f.as<IAMVideoControl>();
  auto pin = vcam_test::pinsOf(f.get()).at(0);
  LONG caps = 0;
  ASSERT_EQ(control->GetCaps(pin.get(), &caps), S_OK);
  ASSERT_EQ(caps & (VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger),
            VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger);
  // Without the trigger mode a software trigger is refused, not silently lost.
  EXPECT_EQ(control->SetMode(pin.get(), VideoControlFlag_Trigger), VFW_E_WRONG_STATE);
  ASSERT_EQ(control->SetMode(pin.get(), VideoControlFlag_ExternalTriggerEnable), S_OK);
  LONG mode = 0;
  ASSERT_EQ(control->GetMode(pin.get(), &mode), S_OK);
  EXPECT_EQ(mode & VideoControlFlag_ExternalTriggerEnable, VideoControlFlag_ExternalTriggerEnable);
  SourceGraph g(f);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // Free run would have sent ~20 frames by now; a triggered camera sends none.
  EXPECT_FALSE(g.log->waitFor(1, 200ms));
  for (std::size_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(control->SetMode(pin.get(), VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger), S_OK);
    ASSERT_TRUE(g.log->waitFor(n, 5s)) << "trigger " << n;
    EXPECT_FALSE(g.log->waitFor(n + 1, 150ms)) << "more than one frame for trigger " << n;
  }
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.log->seen().size(), 3u);
}

TEST_F(GenicamGigE, ACameraThatStallsIsNotLost) {
  auto f = smallCamera();
  ASSERT_TRUE(f);
  SourceGraph g(f);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(5));
  // Silent for far longer than the watchdog allows (two frame periods and a margin), but it
  // answers its control port once it runs again.
  stall(300ms);
  const std::size_t before = g.log->seen().size();
  EXPECT_TRUE(g.log->waitFor(before + 10)) << "no frames after the stall";
  EXPECT_FALSE(g.waitForEvent(EC_DEVICE_LOST, 10ms));
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(GenicamGigE, KillingTheCameraMidStreamEndsWithDeviceLostAndTheGraphStops) {
  auto f = smallCamera();
  ASSERT_TRUE(f);
  SourceGraph g(f);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(5));
  const auto killed = std::chrono::steady_clock::now();
  kill();
  // The frame watchdog, not the heartbeat (seconds later), reports it: the probe of the
  // control port is refused at once.
  EXPECT_TRUE(g.waitForEvent(EC_DEVICE_LOST, 3s));
  std::cerr << "device lost after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()
            << " ms\n";
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.control->Run(), HRESULT_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(g.control->Stop(), S_OK);
}

// GigE Vision discovery itself, only in the private network namespace: there its broadcast
// stays on loopback, where the fake camera answers it. Elsewhere it would leave the process's
// namespace, so these tests do not run. Discoveries are counted by their debug line.
class GenicamDiscovery : public FakeGvCamera {
 protected:
  static constexpr const wchar_t* kDiscovered = L"@device:genicam:Aravis-Fake-GV4711";

  void SetUp() override {
    if (!kPrivateNetwork) GTEST_SKIP() << "no private network namespace: discovery would broadcast beyond loopback";
    FakeGvCamera::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* level = std::getenv("ORVEX_DEBUG_LEVEL");
    if (level != nullptr) level_ = level;
    setenv("ORVEX_DEBUG_LEVEL", "genicam:debug", 1);
    platform::diag::reconfigure();
    capture_ = std::make_unique<vcam_test::DiagnosticCapture>();
    search("GigEVision", nullptr);
  }
  void TearDown() override {
    if (capture_) {
      capture_.reset();
      if (level_) {
        setenv("ORVEX_DEBUG_LEVEL", level_->c_str(), 1);
      } else {
        unsetenv("ORVEX_DEBUG_LEVEL");
      }
      platform::diag::reconfigure();
    }
    FakeGvCamera::TearDown();
  }

  static bool discoveredListed() {
    for (const vcam_test::Listed& l : genicamDevices())
      if (l.displayName == kDiscovered) return l.friendlyName == L"Aravis Fake";
    return false;
  }
  int discoveries() const {
    int n = 0;
    for (const std::wstring& line : capture_->lines())
      n += line.find(L"device list with GigE Vision discovery") != std::wstring::npos;
    return n;
  }
  // Enumerates until one that discovers lists the camera (what an earlier test of this
  // process discovered is kept for up to 2 s, and may list that test's camera); the time
  // that enumeration began.
  std::chrono::steady_clock::time_point waitUntilDiscovered() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const auto began = std::chrono::steady_clock::now();
      const int before = discoveries();
      if (discoveredListed() && discoveries() > before) return began;
      if (began > until) {
        ADD_FAILURE() << "discovery never found the camera";
        return began;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  std::optional<std::string> level_;
  std::unique_ptr<vcam_test::DiagnosticCapture> capture_;
};

TEST_F(GenicamDiscovery, WhatDiscoveryFoundIsKeptForTwoSecondsThenAskedAgain) {
  const auto began = waitUntilDiscovered();
  if (HasFailure()) return;
  const auto found = std::chrono::steady_clock::now();
  const int discovered = discoveries();
  ASSERT_GE(discovered, 1);
  // Within the 2 s the kept list answers, even for a camera that has gone since.
  EXPECT_TRUE(discoveredListed());
  kill();
  EXPECT_TRUE(discoveredListed());
  const auto kept =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - found).count();
  EXPECT_EQ(discoveries(), discovered) << "discovered again " << kept << " ms after a discovery";
  // Then one discovery more, which finds it gone.
  const auto until = found + 20s;
  while (discoveredListed()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the gone camera is still listed";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - began, platform::genicam::ArvSystem::kDiscoveryReuse);
  EXPECT_EQ(discoveries(), discovered + 1);
}

TEST_F(GenicamDiscovery, ACameraFoundByDiscoveryOpensByItsDeviceId) {
  waitUntilDiscovered();
  if (HasFailure()) return;
  auto f = bind(L"Aravis-Fake-GV4711");
  ASSERT_TRUE(f);
  expectFakeSerial(f.get());
  EXPECT_EQ(f.as<IAMVideoProcAmp>()->Set(VideoProcAmp_Gain, 3, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(propertyValue(f.get(), VideoProcAmp_Gain, false), 3);
}

}  // namespace
}  // namespace genicam_test
