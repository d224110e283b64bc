// SPDX-License-Identifier: LGPL-2.1-or-later
// The V4L2 source's identity from udev: a USB camera in a sysfs mocked by umockdev (the test
// runs with its preload library), its node's I/O on the emulated device. The entry carries
// the by-path name and the iSerial, and the private property sets answer them.
#include "MockedSysfs.h"
#include "V4l2SourceSupport.h"

namespace v4l2_source_test {
namespace {

// Joins the emulated seam of the base fixture with a mocked sysfs: identity comes from udev, I/O
// from the emulated device. The two meet at the node's path, so both must describe the same
// /dev/video0.
class MockedUsbCamera : public EmulatedSeam {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before the base class has installed its seam, and bed_ stays null.
    if (!v4l2_test::umockdevPreloaded())
      GTEST_SKIP() << "needs the umockdev preload (the suite sets it outside the sanitizer builds)";
    EmulatedSeam::SetUp();
    bed_ = umockdev_testbed_new();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skip in SetUp. A null bed_ means that the base SetUp
    // never ran, so there is no seam to restore.
    if (bed_ == nullptr) return;
    g_object_unref(bed_);
    EmulatedSeam::TearDown();
  }
  // Attributes and properties are flat lists of alternating names and values. The returned sysfs
  // path serves as the parent of the next device.
  std::string add(const char* subsystem, const char* name, const char* parent, std::vector<const char*> attributes,
                  std::vector<const char*> properties) {
    return v4l2_test::addMockedDevice(bed_, subsystem, name, parent, std::move(attributes), std::move(properties));
  }

  UMockdevTestbed* bed_ = nullptr;
};

TEST_F(MockedUsbCamera, SerialAndUsbIdentityComeFromTheUsbParent) {
  // Three levels are built: USB device, interface, video node. The serial number and the ids sit
  // on the topmost, two levels above the node that is listed.
  const std::string usb =
      add("usb", "1-4", nullptr, {"idVendor", "1d6b", "idProduct", "0c45", "serial", "00A1B2", "product", "Cam"},
          {"DEVTYPE", "usb_device", "BUSNUM", "001"});
  const std::string intf = add("usb", "1-4:1.0", usb.c_str(), {"bInterfaceClass", "0e"}, {"DEVTYPE", "usb_interface"});
  const char* byPath = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:4:1.0-video-index0";
  ASSERT_FALSE(add("video4linux", "video0", intf.c_str(), {"name", "Mocked Cam", "index", "0"},
                   {"DEVNAME", "/dev/video0", "DEVLINKS", byPath, "SUBSYSTEM", "video4linux"})
                   .empty());
  emu::DeviceDescription d;
  d.paths = {"/dev/video0"};  // no alias: the by-path name comes from udev
  d.card = "Mocked Cam";
  d.busInfo = "usb-0000:00:14.0-4";
  io->add(d);

  const auto listed = v4l2Devices();
  ASSERT_EQ(listed.size(), 1u);
  // The key after the prefix is the last component of the DEVLINKS path.
  EXPECT_EQ(listed[0].displayName, L"@device:v4l2:pci-0000:00:14.0-usb-0:4:1.0-video-index0");
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(listed[0].moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(bag->Read(L"SerialNumber", &v, nullptr), S_OK);
  EXPECT_EQ(std::wstring(v.bstrVal), L"00A1B2");
  // Frees the string that Read put into the variant, so the comparison has to come first.
  VariantClear(&v);

  ComPtr<IBaseFilter> source;
  ASSERT_EQ(listed[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, source.putVoid()), S_OK);
  auto props = source.as<IKsPropertySet>();
  DWORD support = 0, returned = 0;
  ASSERT_EQ(props->QuerySupported(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, &support), S_OK);
  EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
  BYTE serial[32] = {};
  ASSERT_EQ(props->Get(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, serial, 32, serial, 32, &returned), S_OK);
  EXPECT_EQ(returned, 32u);
  std::uint32_t number = 0;
  // The number is copied out from byte 24 of the answer, because a byte array promises no
  // alignment for a 32-bit read.
  std::memcpy(&number, serial + 24, 4);
  EXPECT_EQ(number, 0xA1B2u);  // not decimal, so hexadecimal
  BYTE info[288] = {};
  ASSERT_EQ(props->Get(PROPSETID_OrvexDeviceInfo, ORVEX_DEVICE_INFO_ITEM_100, info, 288, info, 288, &returned), S_OK);
  std::int32_t ids = 0;
  std::memcpy(&ids, info + 24, 4);
  // The vendor id fills the upper 16 bits and the product id the lower: 1d6b and 0c45 give
  // 0x1d6b0c45.
  EXPECT_EQ(static_cast<std::uint32_t>(ids), 0x1d6b0c45u);
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 28), "Mocked Cam");
}

}  // namespace
}  // namespace v4l2_source_test
