// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the GenICam source tests: which cameras the provider searches for one test
// (Aravis's in-process Fake interface, or a fake GigE Vision camera process reached by
// address; discovery broadcasts only inside a private network namespace), binding a listed
// camera, and its properties.
#pragma once

#include "../v4l2/V4l2SourceSupport.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/genicam.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace genicam_test {

using platform::ComPtr;
using v4l2_source_test::SourceGraph;
using namespace std::chrono_literals;

// The provider searches what the environment says while the fixture lives.
class GenicamEnv : public ::testing::Test {
 protected:
  void search(const char* interfaces, const char* addresses) {
    setenv("ORVEX_GENICAM_INTERFACES", interfaces, 1);
    if (addresses != nullptr) {
      setenv("ORVEX_GENICAM_ADDRESSES", addresses, 1);
    } else {
      unsetenv("ORVEX_GENICAM_ADDRESSES");
    }
  }
  void TearDown() override {
    setenv("ORVEX_GENICAM_INTERFACES", "none", 1);
    unsetenv("ORVEX_GENICAM_ADDRESSES");
  }

  static std::vector<vcam_test::Listed> genicamDevices() {
    std::vector<vcam_test::Listed> out;
    for (vcam_test::Listed& l : vcam_test::listDevices())
      if (l.displayName.rfind(L"@device:genicam:", 0) == 0) out.push_back(std::move(l));
    return out;
  }
  static ComPtr<IBaseFilter> bind(const std::wstring& id) {
    for (const vcam_test::Listed& l : genicamDevices()) {
      if (l.displayName != L"@device:genicam:" + id) continue;
      ComPtr<IBaseFilter> f;
      EXPECT_EQ(l.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
      return f;
    }
    ADD_FAILURE() << "not listed: " << std::string(id.begin(), id.end());
    return nullptr;
  }
  static LONG droppedOf(const SourceGraph& g) {
    LONG n = -1;
    EXPECT_EQ(g.capture.as<IAMDroppedFrames>()->GetNumDropped(&n), S_OK);
    return n;
  }
};

// arv-fake-gv-camera-0.8 on 127.0.0.1 for one test: a fresh process each time, so nothing a
// test sets survives it. Its port is fixed: the test program runs in a network namespace of
// its own when it can make one, and the tests take turns (RESOURCE_LOCK) either way.
class FakeGvCamera : public GenicamEnv {
 protected:
  static constexpr const char* kTool = "/usr/bin/arv-fake-gv-camera-0.8";

  void SetUp() override {
    if (access(kTool, X_OK) != 0) GTEST_SKIP() << kTool << " is missing (Debian package aravis-tools)";
    // Its output goes nowhere and it dies with the test: a test that aborts leaves no camera
    // holding the port, nor the test's output pipe open.
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      const char* argv[] = {kTool, "-i", "127.0.0.1", "-s", "GV4711", nullptr};
      execv(kTool, const_cast<char**>(argv));
      _exit(127);
    }
    search("none", "127.0.0.1");
    // Listed once it answers on its control port.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (genicamDevices().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the fake camera never answered";
      std::this_thread::sleep_for(20ms);
    }
  }
  void TearDown() override {
    kill();
    GenicamEnv::TearDown();
  }
  // Stops the camera process for `pause`, as a camera (or its host) that stalls would.
  void stall(std::chrono::milliseconds pause) {
    ASSERT_GT(pid_, 0);
    ::kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(pause);
    ::kill(pid_, SIGCONT);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline LONG propertyValue(IBaseFilter* f, LONG property, bool camera, LONG* flags = nullptr) {
  LONG v = 0, fl = 0;
  HRESULT hr = camera ? ComPtr<IBaseFilter>(f).as<IAMCameraControl>()->Get(property, &v, &fl)
                      : ComPtr<IBaseFilter>(f).as<IAMVideoProcAmp>()->Get(property, &v, &fl);
  EXPECT_EQ(hr, S_OK);
  if (flags != nullptr) *flags = fl;
  return v;
}

// A type of entry `index` at another size.
inline platform::OwnedMediaType sized(IAMStreamConfig* config, int index, LONG w, LONG h) {
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  EXPECT_EQ(config->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  platform::OwnedMediaType type(*mt);
  DeleteMediaType(mt);
  auto* v = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
  v->bmiHeader.biWidth = w;
  v->bmiHeader.biHeight = h;
  v->bmiHeader.biSizeImage = 0;
  v->rcSource = v->rcTarget = RECT{0, 0, w, h};
  return type;
}

}  // namespace genicam_test
