// SPDX-License-Identifier: LGPL-2.1-or-later
// Node listing and hotplug against a mocked sysfs (umockdev's testbed; the test runs with
// umockdev's preload library, which main() puts in place): two identical USB cameras, then one unplugged and another
// plugged in. The nodes' I/O goes to emulated devices through the seam, as the provider would do it.
#include "EmulatorSupport.h"
#include "MockedSysfs.h"

#include "devices/v4l2/NodeList.h"
#include "devices/v4l2/NodeMonitor.h"

#include <platform/sync.h>

#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace v4l2_test {
namespace {

using platform::v4l2::NodeMonitor;
using platform::v4l2::VideoNode;
using namespace std::chrono_literals;

class MockedCameras : public ::testing::Test {
 protected:
  void SetUp() override {
    // umockdev_in_mock_environment() expects a path in LD_PRELOAD; umockdev-wrapper gives a name.
    if (!umockdevPreloaded()) GTEST_SKIP() << "umockdev's preload library could not be put in place (package umockdev)";
    bed_ = umockdev_testbed_new();
  }
  void TearDown() override {
    if (bed_ != nullptr) g_object_unref(bed_);
  }

  // A UVC camera on USB port `port` with node /dev/video<n>; its node's sysfs path.
  std::string plug(const char* port, int n, const char* serial) {
    const std::string usb = add("usb", port, nullptr,
                                {"idVendor", "1d6b", "idProduct", "0c45", "serial", serial, "product", "Orvex USB Cam"},
                                {"DEVTYPE", "usb_device", "BUSNUM", "001"});
    const std::string interface = std::string(port) + ":1.0";
    const std::string intf =
        add("usb", interface.c_str(), usb.c_str(), {"bInterfaceClass", "0e"}, {"DEVTYPE", "usb_interface"});
    const std::string node = "video" + std::to_string(n);
    const std::string byPath = std::string("/dev/v4l/by-path/pci-0000:00:14.0-usb-0:") + port + ":1.0-video-index0";
    return add("video4linux", node.c_str(), intf.c_str(), {"name", "Orvex USB Cam", "index", "0"},
               {"DEVNAME", ("/dev/" + node).c_str(), "DEVLINKS", byPath.c_str(), "SUBSYSTEM", "video4linux"});
  }

  std::string add(const char* subsystem, const char* name, const char* parent, std::vector<const char*> attributes,
                  std::vector<const char*> properties) {
    std::string path = addMockedDevice(bed_, subsystem, name, parent, std::move(attributes), std::move(properties));
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }

  UMockdevTestbed* bed_ = nullptr;
};

struct Events {
  platform::Mutex mutex;
  platform::CondVar changed;
  std::vector<std::pair<NodeMonitor::Change, VideoNode>> seen ORVEX_GUARDED_BY(mutex);

  bool waitFor(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    platform::MutexLock lock(mutex);
    while (seen.size() < count)
      if (!changed.waitUntil(lock, deadline) && seen.size() < count) return false;
    return true;
  }
};

TEST_F(MockedCameras, TwoIdenticalCamerasThenOneReplaced) {
  const std::string first = plug("1-1", 0, "AAAA1111");
  plug("1-2", 1, "BBBB2222");

  bool available = false;
  std::vector<VideoNode> nodes = platform::v4l2::listVideoNodesWithUdev(available);
  ASSERT_TRUE(available);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].devnode, "/dev/video0");
  EXPECT_EQ(nodes[1].devnode, "/dev/video1");
  EXPECT_EQ(nodes[0].name, nodes[1].name) << "identical cameras";
  EXPECT_EQ(nodes[0].serial, "AAAA1111");
  EXPECT_EQ(nodes[1].serial, "BBBB2222");
  EXPECT_EQ(nodes[0].usbPort, "1-1");
  EXPECT_EQ(nodes[1].usbPort, "1-2");
  EXPECT_EQ(nodes[0].vendorId, "1d6b");
  EXPECT_EQ(nodes[0].productId, "0c45");
  EXPECT_EQ(nodes[1].byPath, "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1-2:1.0-video-index0");
  EXPECT_EQ(platform::v4l2::listVideoNodes().size(), 2u);

  // The nodes' I/O: emulated devices at the listed paths.
  auto io = std::make_shared<emu::EmulatedIo>();
  for (const VideoNode& n : nodes) {
    emu::DeviceDescription d;
    d.paths = {n.devnode, n.byPath};
    d.card = n.name;
    io->add(d);
  }
  for (const VideoNode& n : nodes) {
    const int fd = io->open(n.byPath.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << n.byPath;
    v4l2_capability cap{};
    ASSERT_EQ(io->ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(cap.card), n.name);
    io->close(fd);
  }

  Events events;
  NodeMonitor monitor;
  std::string error;
  ASSERT_TRUE(monitor.start(
      [&](NodeMonitor::Change change, const VideoNode& node) {
        platform::MutexLock lock(events.mutex);
        events.seen.push_back({change, node});
        events.changed.notifyAll();
      },
      error))
      << error;
  EXPECT_FALSE(monitor.start([](NodeMonitor::Change, const VideoNode&) {}, error)) << "started once";

  umockdev_testbed_uevent(bed_, first.c_str(), "remove");
  io->remove("/dev/video0");
  umockdev_testbed_remove_device(bed_, first.c_str());
  plug("1-3", 2, "CCCC3333");
  emu::DeviceDescription added;
  added.paths = {"/dev/video2"};
  io->add(added);  // the testbed announces the new device itself

  ASSERT_TRUE(events.waitFor(2));
  monitor.stop();
  EXPECT_FALSE(monitor.running());
  {
    platform::MutexLock lock(events.mutex);
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[0].first, NodeMonitor::Change::Removed);
    EXPECT_EQ(events.seen[0].second.devnode, "/dev/video0");
    EXPECT_EQ(events.seen[1].first, NodeMonitor::Change::Added);
    EXPECT_EQ(events.seen[1].second.devnode, "/dev/video2");
    EXPECT_EQ(events.seen[1].second.serial, "CCCC3333");
  }

  nodes = platform::v4l2::listVideoNodesWithUdev(available);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].devnode, "/dev/video1");
  EXPECT_EQ(nodes[1].devnode, "/dev/video2");
  EXPECT_EQ(nodes[1].usbPort, "1-3");
  EXPECT_EQ(io->open("/dev/video0", O_RDWR), -1) << "the unplugged node's I/O is gone too";
}

TEST(NodeScan, SortsNodesNumericallyAndFindsTheirByPathNames) {
  char pattern[] = "/tmp/orvex-v4l2-dev-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dev = pattern;
  for (const char* name : {"video10", "video2", "video0", "videoX", "media0"})
    ASSERT_EQ(close(open((dev + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(system(("mkdir -p " + dev + "/v4l/by-path && ln -s ../../video2 " + dev +
                    "/v4l/by-path/platform-cam-video-index0")
                       .c_str()),
            0);
  const std::vector<VideoNode> nodes = platform::v4l2::scanVideoNodes(dev);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].devnode, dev + "/video0");
  EXPECT_EQ(nodes[1].devnode, dev + "/video2");
  EXPECT_EQ(nodes[2].devnode, dev + "/video10");
  EXPECT_EQ(nodes[1].byPath, dev + "/v4l/by-path/platform-cam-video-index0");
  EXPECT_TRUE(nodes[0].byPath.empty());
  EXPECT_EQ(system(("rm -rf " + dev).c_str()), 0);
}

}  // namespace
}  // namespace v4l2_test

#if defined(__SANITIZE_THREAD__)
// The testbed (glib, on the test's thread) and libudev (on the monitor's) open and close files
// of the mocked sysfs; TSan sees a descriptor number reused across the two without the
// preload library's synchronisation and reports a race on it. Neither descriptor is ours.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:g_dir_close\nrace:libudev.so.1\n";
}
#endif

// Runs the tests again with umockdev's preload library (it answers /sys and udev's netlink
// socket), once. Under ASan the library comes before the sanitizer's runtime, which it then
// accepts; the library intercepts nothing ASan needs.
int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if ((preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) &&
      std::getenv("ORVEX_UMOCKDEV_RESTARTED") == nullptr) {
    std::string value = "libumockdev-preload.so.0";
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    setenv("ORVEX_UMOCKDEV_RESTARTED", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0").c_str(), 1);
#endif
    execv("/proc/self/exe", argv);  // on failure, the mocked tests skip
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
