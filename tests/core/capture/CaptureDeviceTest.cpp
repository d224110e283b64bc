// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoCaptureDevice and CVideoCaptureDeviceInfo: the device list, pins by category, video
// norm, serial number and device record, on the virtual camera and on scripted devices.
#include "CaptureSupport.h"
#include "DeviceDoubles.h"

#include <platform/virtualcamera.h>

namespace {

using namespace capture_test;
using namespace Orvex;
using orvex_test::FilterRegistration;
using orvex_test::PinPlan;
using orvex_test::PinSetFilter;

std::vector<std::wstring> displayNames(const std::vector<CVideoCaptureDeviceInfo>& list) {
  std::vector<std::wstring> names;
  for (const auto& d : list) names.push_back(d.getDisplayName());
  return names;
}

TEST(CaptureDeviceList, EmptySystemGivesAnEmptyList) {
  platform::vcam::removeAllDevices();
  auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
  // No devices means an empty list and not a null pointer, so callers may iterate over the result
  // without a null check.
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  platform::vcam::reloadConfiguration();
}

TEST(CaptureDeviceList, KeepsTheEnumerationOrderAndDuplicateNames) {
  // The two devices share a friendly name but get different ids, so their display names differ and
  // each keeps its own entry.
  VirtualDevice first({}, "Twin Camera");
  VirtualDevice second({}, "Twin Camera");
  auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
  auto filters = CFilter::getAvailableFilters(CLSID_VideoInputDeviceCategory);
  // The expected order is taken from the filter enumeration itself, so the test holds whatever
  // other devices are registered.
  std::vector<std::wstring> expected;
  for (const auto& f : *filters) expected.push_back(f.getDisplayName());
  EXPECT_EQ(displayNames(*devices), expected);
  int twins = 0;
  for (const auto& d : *devices) twins += d.getFriendlyName() == L"Twin Camera";
  EXPECT_EQ(twins, 2);

  // The friendly name is ambiguous here; the display name shows that the object was bound to the
  // chosen one of the twins.
  CVideoCaptureDevice device(first.info());
  EXPECT_EQ(device.getFilterInfo().getDisplayName(), first.displayName());
}

TEST(CaptureDevicePins, CategoryPinOnTheVirtualCamera) {
  // The text is spliced into the device's JSON object right after its capabilities, hence the
  // leading comma.
  VirtualDevice camera(R"(,"previewPin":true)");
  CVideoCaptureDevice device(camera.info());
  EXPECT_EQ(device.getCategoryPin(PIN_CATEGORY_CAPTURE)->getName(), L"Capture");
  EXPECT_EQ(device.getCategoryPin(PIN_CATEGORY_PREVIEW)->getName(), L"Preview");
  const std::string text = expectError([&] { device.getCategoryPin(PIN_CATEGORY_CC); }, 15,
                                       "CVideoCaptureDevice::getCategoryPin( const GUID& cat ) const : no pin for "
                                       "that category found");
  EXPECT_FALSE(carriesComText(text));
  // The message names getCategoryPin: getVideoControl looks up its pin through it and lets the
  // error pass unchanged.
  expectError([&] { device.getVideoControl(PIN_CATEGORY_CC); }, 15, "CVideoCaptureDevice::getCategoryPin");
}

TEST(CaptureDevicePins, OnlyOutputPinsWithTheCategoryCountFirstInPinOrder) {
  const GUID onlyIn = orvex_test::uniqueGuid();
  const GUID shared = orvex_test::uniqueGuid();
  // Builds a pin plan; std::nullopt gives a pin that reports no category, which is not the same as
  // one that reports GUID_NULL.
  auto pin = [](PIN_DIRECTION dir, const wchar_t* name, std::optional<GUID> cat) {
    PinPlan pinPlan = dir == PINDIR_INPUT ? orvex_test::inputPin(name) : orvex_test::outputPin(name);
    pinPlan.properties.category = cat;
    return pinPlan;
  };
  std::vector<PinPlan> pins{pin(PINDIR_INPUT, L"In", onlyIn), pin(PINDIR_OUTPUT, L"Plain", std::nullopt),
                            pin(PINDIR_OUTPUT, L"First", shared), pin(PINDIR_OUTPUT, L"Second", shared)};
  FilterRegistration reg(CLSID_VideoInputDeviceCategory, orvex_test::uniqueGuid(), L"Pin Set Device", 0, {},
                         orvex_test::factoryOf<PinSetFilter>(pins, GUID_NULL));
  // The lambda is called on the spot and yields the moniker of the entry with the registered
  // display name, or a null one when the entry is not listed.
  CVideoCaptureDevice device(CFilterInfo([&] {
    auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
    for (const auto& d : *devices)
      if (d.getDisplayName() == reg.displayName()) return d.get();
    return smart_com<IMoniker>();
  }()));
  EXPECT_EQ(device.getCategoryPin(shared)->getName(), L"First");
  // The category exists on the filter, but on an input pin only, so the lookup has to fail as if
  // it were absent.
  expectError([&] { device.getCategoryPin(onlyIn); }, 15, "CVideoCaptureDevice::getCategoryPin");
  // The pin "Plain" has no category. Asking for GUID_NULL must not match it, which would happen if
  // a failed category query were read as a null GUID.
  expectError([&] { device.getCategoryPin(GUID_NULL); }, 15, "CVideoCaptureDevice::getCategoryPin");
}

TEST(CaptureDeviceNorm, WithoutDecoder) {
  RegisteredDevice reg;
  CVideoCaptureDevice device = reg.open();
  // Without a decoder the two queries answer quietly with false and 0, whereas reading or setting
  // the norm throws and carries the platform's E_NOINTERFACE text.
  EXPECT_FALSE(device.hasVideoNorm());
  EXPECT_EQ(device.getAvailableVideoNorms(), 0);
  std::string text = expectError([&] { device.getVideoNorm(); }, 34,
                                 "void CVideoCaptureDevice::getVideoNorm() : No AnalogVideoDecoder available");
  EXPECT_TRUE(carries(text, E_NOINTERFACE)) << text;
  text = expectError([&] { device.setVideoNorm(AnalogVideo_PAL_B); }, 34,
                     "void CVideoCaptureDevice::setVideoNorm( AnalogVideoStandard fmt ) : No AnalogVideoDecoder "
                     "available");
  EXPECT_TRUE(carries(text, E_NOINTERFACE)) << text;
}

TEST(CaptureDeviceNorm, WithDecoder) {
  RegisteredDevice reg;
  reg.device->offerDecoder = true;
  // The available norms are a bit mask, so the result is compared with both bits together.
  reg.device->norms = AnalogVideo_NTSC_M | AnalogVideo_PAL_B;
  reg.device->refusedNorms = {AnalogVideo_SECAM_L};
  CVideoCaptureDevice device = reg.open();
  EXPECT_TRUE(device.hasVideoNorm());
  EXPECT_EQ(device.getAvailableVideoNorms(), AnalogVideo_NTSC_M | AnalogVideo_PAL_B);
  device.setVideoNorm(AnalogVideo_PAL_B);
  EXPECT_EQ(device.getVideoNorm(), AnalogVideo_PAL_B);
  // A refused norm gives the same wording as a missing decoder. Only the number, 35 instead of 34,
  // and the attached platform text tell the two cases apart.
  const std::string text = expectError([&] { device.setVideoNorm(AnalogVideo_SECAM_L); }, 35,
                                       "void CVideoCaptureDevice::setVideoNorm( AnalogVideoStandard fmt ) : No "
                                       "AnalogVideoDecoder available");
  EXPECT_TRUE(carries(text, E_INVALIDARG)) << text;
  // The refused call must leave the norm set before it in force.
  EXPECT_EQ(device.getVideoNorm(), AnalogVideo_PAL_B);
}

TEST(CaptureDeviceSerial, ReadsBytes24To27) {
  RegisteredDevice reg;
  reg.device->offerPropertySet = true;
  // The value has its top bit set on purpose: read as a signed number it would be sign-extended to
  // 0xFFFFFFFFFEDCBA98 in a 64-bit long and the comparison would fail.
  reg.device->reply(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM,
                    {KSPROPERTY_SUPPORT_GET, S_OK, S_OK, driverReply<std::uint32_t>(32, 0xFEDCBA98u)});
  EXPECT_EQ(reg.open().getSerialNumber(), 0xFEDCBA98ul);
}

// Each failing step throws its result code as a plain long, sign-extended (the expected
// values are the codes as negative 64-bit numbers).
TEST(CaptureDeviceSerial, FailuresThrowThePlainResultCode) {
  struct Case {
    const char* what;
    bool propertySet;
    std::optional<DriverItem> item;
    long expected;
  };
  // E_FAIL, 0x80004005, becomes 0x80004005 - 0x100000000 = -2147467259 as a long. Success codes
  // are thrown too: a missing get bit throws the S_FALSE of the support query, 1, and a short
  // reply throws S_OK, 0. The short reply has 28 bytes, which would hold bytes 24 to 27, yet it is
  // still refused.
  const std::vector<Case> cases{
      {"no IKsPropertySet", false, std::nullopt, -2147467262L},
      {"item unsupported", true, std::nullopt, -2147023728L},
      {"QuerySupported fails", true,
       DriverItem{KSPROPERTY_SUPPORT_GET, E_FAIL, S_OK, driverReply<std::uint32_t>(32, 1)}, -2147467259L},
      {"no get bit", true, DriverItem{KSPROPERTY_SUPPORT_SET, S_FALSE, S_OK, driverReply<std::uint32_t>(32, 1)}, 1L},
      {"Get fails", true, DriverItem{KSPROPERTY_SUPPORT_GET, S_OK, E_ACCESSDENIED, driverReply<std::uint32_t>(32, 1)},
       -2147024891L},
      {"short reply", true, DriverItem{KSPROPERTY_SUPPORT_GET, S_OK, S_OK, driverReply<std::uint32_t>(28, 1)}, 0L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisteredDevice reg;
    reg.device->offerPropertySet = c.propertySet;
    // Without an item nothing is scripted for the property, so the device itself answers that it
    // is unsupported.
    if (c.item) reg.device->reply(PROPSETID_OrvexSerialNumber, ORVEX_SERIAL_NUMBER_ITEM, *c.item);
    CVideoCaptureDevice device = reg.open();
    bool caughtLong = false;
    try {
      // The inner block reports the library's own exception type with its text. Without it, such
      // an exception would end the test before the remaining cases had run.
      try {
        device.getSerialNumber();
      } catch (const COrvexException& e) {
        ADD_FAILURE() << "COrvexException: " << e.what();
      }
    } catch (long hr) {
      caughtLong = true;
      EXPECT_EQ(hr, c.expected);
    }
    // Needed because a call that returned normally would otherwise run through without any check.
    EXPECT_TRUE(caughtLong);
  }
}

TEST(CaptureDeviceInfoRecord, WithoutPropertySetEverythingIsCleared) {
  RegisteredDevice reg;
  // Starts with old values in all four fields so that the clearing can be seen; the call must
  // reset them even though it returns false.
  sPentavoVidCapDevInfo info{7, L"old", 9, L"old"};
  EXPECT_FALSE(reg.open().getPentavoDeviceInfo(info));
  EXPECT_EQ(info.value100, 0);
  EXPECT_EQ(info.text100, L"");
  EXPECT_EQ(info.value101, 0);
  EXPECT_EQ(info.text101, L"");
}

TEST(CaptureDeviceInfoRecord, ItemsAreReadIndependently) {
  // A reply has 288 bytes: the text starts at byte 32 and has room for 256. Item 100 holds a
  // signed 32-bit number, item 101 a 64-bit one, and 0x123456789A is too large for 32 bits.
  const DriverItem item100{KSPROPERTY_SUPPORT_GET, S_OK, S_OK, driverReply<std::int32_t>(288, -5, "Model X")};
  const DriverItem item101{KSPROPERTY_SUPPORT_GET, S_OK, S_OK,
                           driverReply<std::int64_t>(288, 0x123456789ALL, "Firmware 2.1")};
  DriverItem short101 = item101;
  // One byte less than 288. The text itself ends long before that, so the refusal comes from the
  // reply's length and not from lost content.
  short101.reply.resize(287);
  {
    SCOPED_TRACE("both");
    RegisteredDevice reg;
    reg.device->offerPropertySet = true;
    reg.device->reply(PROPSETID_OrvexDeviceInfo, 100, item100);
    reg.device->reply(PROPSETID_OrvexDeviceInfo, 101, item101);
    sPentavoVidCapDevInfo info;
    EXPECT_TRUE(reg.open().getPentavoDeviceInfo(info));
    EXPECT_EQ(info.value100, -5);
    EXPECT_EQ(info.text100, L"Model X");
    EXPECT_EQ(info.value101, 0x123456789ALL);
    EXPECT_EQ(info.text101, L"Firmware 2.1");
  }
  {
    SCOPED_TRACE("item 101 short");
    RegisteredDevice reg;
    reg.device->offerPropertySet = true;
    reg.device->reply(PROPSETID_OrvexDeviceInfo, 100, item100);
    reg.device->reply(PROPSETID_OrvexDeviceInfo, 101, short101);
    // The fields of item 101 start out stale. The failed item must clear them, while the good item
    // 100 is still enough for a true result.
    sPentavoVidCapDevInfo info{0, L"", 3, L"stale"};
    EXPECT_TRUE(reg.open().getPentavoDeviceInfo(info));
    EXPECT_EQ(info.text100, L"Model X");
    EXPECT_EQ(info.value101, 0);
    EXPECT_EQ(info.text101, L"");
  }
  {
    SCOPED_TRACE("only item 101; text to the buffer's end");
    RegisteredDevice reg;
    reg.device->offerPropertySet = true;
    DriverItem full = item101;
    // With no NUL the text has to stop at the end of the reply: bytes 32 to 287 give exactly 256
    // characters.
    std::fill(full.reply.begin() + 32, full.reply.end(), 'z');  // no NUL at all
    DriverItem noGet = item100;
    // The reply of item 100 stays valid, but the get bit is gone, so its value must be left at 0.
    // The result is true because item 101 was read.
    noGet.support = KSPROPERTY_SUPPORT_SET;
    reg.device->reply(PROPSETID_OrvexDeviceInfo, 100, noGet);
    reg.device->reply(PROPSETID_OrvexDeviceInfo, 101, full);
    sPentavoVidCapDevInfo info;
    EXPECT_TRUE(reg.open().getPentavoDeviceInfo(info));
    EXPECT_EQ(info.value100, 0);
    EXPECT_EQ(info.text101, std::wstring(256, L'z'));
  }
}

TEST(CaptureDeviceVideoControl, PresenceAndMissingPin) {
  RegisteredDevice without;
  EXPECT_FALSE(without.open().hasVideoControl());
  RegisteredDevice with;
  with.device->offerVideoControl = true;
  CVideoCaptureDevice device = with.open();
  EXPECT_TRUE(device.hasVideoControl());
  // The device does offer the interface, but the control is asked for by pin, and the pin lookup
  // fails first.
  expectError([&] { device.getVideoControl(PIN_CATEGORY_CAPTURE); }, 15, "CVideoCaptureDevice::getCategoryPin");
}

}  // namespace
