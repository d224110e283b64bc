// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording in a process of its own, for the tests that kill it or limit its file size:
//   record_probe FILE STATUS MODE PACING FSIZE
// records 320x240 YUY2 at 30 frames a second from a virtual camera (PACING realtime or fast)
// into FILE with interleaving MODE (none or buffered), under RLIMIT_FSIZE FSIZE bytes when
// FSIZE > 0. STATUS is a file of four 64-bit counters that the probe keeps up to date through
// a shared mapping: frames that went past the grabber, the EC_ERRORABORT code (0: none) and
// the frames counted when it came, and how many EC_ERRORABORT came. After EC_ERRORABORT the probe stops the graph and
// exits 0; otherwise it records until it is killed (or 600 s).
#include <Orvex/Orvex.h>

#include <platform/recording.h>
#include <platform/virtualcamera.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Status {
  std::atomic<std::int64_t> frames;
  std::atomic<std::int64_t> error;
  std::atomic<std::int64_t> framesAtError;
  std::atomic<std::int64_t> errorCount;
};

Status* status = nullptr;

void counted(void* /*context*/, smart_com<IMediaSample>& /*sample*/) {
  status->frames.fetch_add(1, std::memory_order_release);
}

void onEvent(void* /*context*/, long code, long param1, long /*param2*/) {
  if (code != EC_ERRORABORT) return;
  status->errorCount.fetch_add(1);
  status->framesAtError.store(status->frames.load());
  status->error.store(param1 == 0 ? -1 : param1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: record_probe FILE STATUS none|buffered realtime|fast FSIZE\n");
    return 2;
  }
  const int fd = ::open(argv[2], O_RDWR);
  if (fd < 0 || ::ftruncate(fd, sizeof(Status)) != 0) return 3;
  void* mapped = ::mmap(nullptr, sizeof(Status), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return 3;
  status = static_cast<Status*>(mapped);
  const long long limit = std::atoll(argv[5]);
  if (limit > 0) {
    rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
  }
  try {
    const std::string json = R"({"devices":[{"id":"probe","friendlyName":"Probe Camera","pacing":")" +
                             std::string(argv[4]) +
                             R"(","capabilities":[{"subtype":"YUY2","size":[320,240],"frameRates":[30]}]}]})";
    platform::vcam::addDevices(json, "record_probe");
    Orvex::CVideoCaptureDeviceInfo info;
    const auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    for (const auto& d : *devices)
      if (d.getDisplayName() == L"@device:vcam:probe") info = d;
    Orvex::CVideoCaptureDevice camera(info);
    Orvex::CFilterGraph graph;
    Orvex::CFrameGrabber grabber;
    Orvex::CAviFileWriter writer;
    graph.addFilter(camera);
    graph.addFilter(grabber);
    graph.addFilter(writer);
    smart_ptr<Orvex::CPin> capture = camera.getCategoryPin(PIN_CATEGORY_CAPTURE);
    smart_ptr<Orvex::CPin> in = grabber.getInputPin(0);
    graph.connect(*capture, *in);
    smart_ptr<Orvex::CPin> out = grabber.getOutputPin(0);
    smart_ptr<Orvex::CPin> mux = writer.getInputPin(0);
    graph.connectDirect(*out, *mux);
    writer.connect();
    const std::string file = argv[1];
    writer.setFilename(std::wstring(file.begin(), file.end()));
    writer.setInterleaveMode(std::strcmp(argv[3], "buffered") == 0 ? INTERLEAVE_NONE_BUFFERED : INTERLEAVE_NONE);
    grabber.addCB(nullptr, &counted);
    graph.getMediaEvent()->registerCallback(&onEvent, nullptr);
    graph.startGraph();
    for (int i = 0; i < 60000 && status->error.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second report would come meanwhile
    graph.stopGraph();
  } catch (const Orvex::COrvexException& e) {
    std::fprintf(stderr, "record_probe: %s\n", e.what());
    return 5;
  }
  return 0;
}
