// SPDX-License-Identifier: LGPL-2.1-or-later
// GenICam capture through the library against Aravis's own test program, in one run and on
// one camera: Aravis's fake GigE Vision camera on 127.0.0.1 (a process started here, unless
// ORVEX_GENICAM_ADDRESSES names a camera already running), Mono8 at its largest size and
// highest rate. The library's path is camera -> CFrameGrabber with a callback -> null
// renderer; the peer is `arv-camera-test-0.8 -a` (automatic socket buffer, as the library
// sets it).
//
// Prints: fps of each, the library's fps over the peer's, CPU ns per frame of each process
// (the library's includes Aravis's receive thread), and heap allocations per frame of the
// library's process while it streams (AllocationCounter counts them; goal 0).
//
// genicam_path [SECONDS]   (default 5 s each)
#include "AllocationCounter.h"
#include "GrabberGraph.h"
#include "StreamMeter.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using orvex_bench::AllocationCounter;
using orvex_bench::GrabberGraph;
using orvex_bench::StreamMeter;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kPeer = "/usr/bin/arv-camera-test-0.8";
constexpr const char* kAddress = "127.0.0.1";

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

pid_t spawn(std::vector<std::string> args, const char* outFile) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFile != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : -1;
}

struct Frames {
  std::atomic<std::uint64_t> count{0};
  static void onFrame(void* context, smart_com<IMediaSample>&) {
    static_cast<Frames*>(context)->count.fetch_add(1, std::memory_order_relaxed);
  }
};

struct Result {
  double fps = 0;
  double cpuNsPerFrame = 0;
  double allocationsPerFrame = 0;
  std::string format;
  std::string perThread;  // allocations per frame by thread name
  double stopMs = 0;      // how long stopping the graph took
};

// The library: the camera's Mono8 entry at its largest size and shortest interval.
Result runLibrary(double seconds) {
  using namespace Orvex;
  smart_ptr<std::vector<CVideoCaptureDeviceInfo>> devices = CVideoCaptureDevice::getSystemCaptureDevices();
  const CVideoCaptureDeviceInfo* found = nullptr;
  for (const CVideoCaptureDeviceInfo& info : *devices)
    if (info.getDisplayName() == std::wstring(L"@device:genicam:") + L"127.0.0.1") found = &info;
  if (found == nullptr) throw std::runtime_error("the fake camera is not listed");
  CVideoCaptureDevice device(*found);
  GrabberGraph chain;
  CFrameGrabber grabber;
  chain.add(device, grabber);
  smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
  smart_ptr<std::vector<CVideoFormat>> formats = pin->getAvailableVideoFormats(static_cast<tagAnalogVideoStandard>(-1));
  CVideoFormat* best = nullptr;
  for (CVideoFormat& f : *formats) {
    if (f.getSubTypeString() != "Y800") continue;
    if (best == nullptr || f.getSize().cx * f.getSize().cy > best->getSize().cx * best->getSize().cy) best = &f;
  }
  if (best == nullptr) throw std::runtime_error("no Y800 format");
  std::vector<__int64> rates = device.getVideoControl(PIN_CATEGORY_CAPTURE)->getAvailableFrameRates(*best);
  __int64 shortest = best->getFrameRate();
  for (__int64 r : rates)
    if (r > 0 && r < shortest) shortest = r;
  best->setFrameRate(shortest);
  pin->setVideoFormat(*best);
  chain.connect(*pin);
  Frames frames;
  grabber.addCB(&frames, &Frames::onFrame);
  chain.graph().startGraph();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start-up
  const double cpuBefore = cpuSeconds();
  StreamMeter meter;
  meter.start(frames.count.load());
  AllocationCounter::startThreadCounts();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  AllocationCounter::stopThreadCounts();
  meter.stop(frames.count.load());
  const double cpu = cpuSeconds() - cpuBefore;
  const std::uint64_t n = meter.frames();
  // After the meter: naming the threads allocates and reads their names from /proc.
  std::string perThread;
  for (const AllocationCounter::ThreadCount& t : AllocationCounter::takeThreadCounts()) {
    char name[32] = "?";
    pthread_getname_np(t.thread, name, sizeof name);
    std::ostringstream item;
    item << " " << name << "=" << double(t.allocations) / double(std::max<std::uint64_t>(n, 1));
    perThread += item.str();
  }
  Result r;
  const auto stopping = std::chrono::steady_clock::now();
  chain.graph().stopGraph();
  r.stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count();
  grabber.removeCB(&Frames::onFrame);
  r.fps = meter.framesPerSecond();
  r.cpuNsPerFrame = n > 0 ? cpu * 1e9 / double(n) : 0;
  r.allocationsPerFrame = meter.allocationsPerFrame();
  r.perThread = perThread;
  r.format = "Y800 " + std::to_string(best->getSize().cx) + "x" + std::to_string(best->getSize().cy) + " at " +
             std::to_string(shortest > 0 ? 1e7 / double(shortest) : 0) + " fps asked";
  return r;
}

// The peer: its per-second "N frames/s" lines after the first, and its CPU time.
Result runPeer(double seconds, long width, long height) {
  const char* log = "/tmp/genicam_path_peer.log";
  const pid_t pid = spawn(
      {kPeer, "-n", kAddress, "-a", "-w", std::to_string(width), "-h", std::to_string(height), "-f", "1000"}, log);
  if (pid < 0) throw std::runtime_error(std::string("cannot start ") + kPeer);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 1.5));
  kill(pid, SIGINT);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::ifstream in(log);
  std::string line;
  std::vector<double> perSecond;
  while (std::getline(in, line)) {
    double fps = 0;
    if (line.find("frames/s") != std::string::npos && std::sscanf(line.c_str(), " %lf frames/s", &fps) == 1)
      perSecond.push_back(fps);
  }
  Result r;
  if (perSecond.size() < 2) throw std::runtime_error("the peer reported no frame rate (see " + std::string(log) + ")");
  double sum = 0;
  for (std::size_t i = 1; i < perSecond.size(); ++i) sum += perSecond[i];
  r.fps = sum / double(perSecond.size() - 1);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  // Its CPU over its whole life, start-up included, over the frames of the seconds it counted.
  double frames = 0;
  for (double f : perSecond) frames += f;
  r.cpuNsPerFrame = frames > 0 ? cpu * 1e9 / frames : 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (seconds <= 0) {
    std::cerr << "usage: genicam_path [SECONDS]\n";
    return 2;
  }
  if (access(kFakeCamera, X_OK) != 0 || access(kPeer, X_OK) != 0) {
    std::cerr << "genicam_path: needs " << kFakeCamera << " and " << kPeer << " (Debian package aravis-tools)\n";
    return 1;
  }
  setenv("ORVEX_GENICAM_INTERFACES", "none", 1);  // no discovery broadcast
  setenv("ORVEX_GENICAM_ADDRESSES", kAddress, 1);
  const pid_t camera = spawn({kFakeCamera, "-i", kAddress}, "/dev/null");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int rc = 0;
  try {
    // Interleaved, three times each: the machine's load moves the fake camera's rate.
    std::vector<Result> ours, peers;
    for (int round = 0; round < 3; ++round) {
      ours.push_back(runLibrary(seconds));
      peers.push_back(runPeer(seconds, 2048, 2048));
      std::printf(
          "round %d: library %.1f fps (cpu %.0f ns/frame, %.2f allocations/frame:%s, stop %.1f ms), peer %.1f fps "
          "(cpu %.0f ns/frame)\n",
          round + 1, ours.back().fps, ours.back().cpuNsPerFrame, ours.back().allocationsPerFrame,
          ours.back().perThread.c_str(), ours.back().stopMs, peers.back().fps, peers.back().cpuNsPerFrame);
    }
    double lib = 0, peer = 0;
    for (const Result& r : ours) lib += r.fps;
    for (const Result& r : peers) peer += r.fps;
    std::printf("camera: %s\n", ours.front().format.c_str());
    std::printf("mean: library %.1f fps, peer %.1f fps, library/peer %.3f\n", lib / 3, peer / 3,
                peer > 0 ? lib / peer : 0.0);
  } catch (const std::exception& e) {
    std::cerr << "genicam_path: " << e.what() << "\n";
    rc = 1;
  }
  if (camera > 0) {
    kill(camera, SIGKILL);
    waitpid(camera, nullptr, 0);
  }
  return rc;
}
