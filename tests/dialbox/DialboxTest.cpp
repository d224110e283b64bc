// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dialbox/dialbox.h"

#include "DialboxSupport.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/diagnostics.h>
#include <platform/version.h>
#include <platform/virtualcamera.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Drives the dialbox exports against virtual cameras described in JSON and checks what they
// return, what they change and what they print. The fixture rebuilds the same three devices before
// each test, and the calls go through the function pointers in `x`. Effects are confirmed with a
// reading export or, where that could hide the truth, by reading the camera set straight from the
// device. Capture serves both to compare debug text and to remove a device at a chosen moment
// inside a call. The linkage tests at the end need no devices: they look at the version block, the
// symbol names and the C client declared here.
extern "C" int dialbox_c_client(void);

namespace {

using dialbox_test::Capture;
using dialbox_test::Exports;

// Device descriptions: a picture property on IAMVideoProcAmp, and the private sets offered
// or withheld item by item.
const char* const kBrightness =
    R"("videoProcAmp":{"Brightness":{"min":0,"max":255,"default":128,"value":100,"auto":true},
    "Contrast":{"min":0,"max":10,"default":5}})";
// Every device gets the brightness and contrast of kBrightness. `extra` is pasted right behind
// them without a separator, so it must be empty or begin with its own comma. `id` is what vanish()
// takes, `name` is what the exports look up.
std::string device(const std::string& id, const std::string& name, const std::string& extra) {
  return R"({"id":")" + id + R"(","friendlyName":")" + name +
         R"(","capabilities":[{"subtype":"RGB24","size":[32,24]}],)" + kBrightness + extra + "}";
}

// Every test starts from these devices alone and leaves the configuration as it found it.
class Dialbox : public ::testing::Test {
 protected:
  // DeviceVanishingDuringTheCall also calls this directly to get its devices back. Removing
  // everything first keeps a repeated call from listing a name twice, which would shift the
  // counters of the lookup.
  void SetUp() override {
    ASSERT_NE(x.lib, nullptr);
    platform::vcam::removeAllDevices();
    // SetCam has camera-set items 101 and 102 and the units, HalfCam only item 101 plus the
    // separate physical-units set, ProcCam neither. The same call thus takes a different path on
    // each.
    const std::string json =
        R"({"devices":[)" +
        device("set", "SetCam",
               R"(,"cameraSet":{"101":{"min":0,"max":4095,"default":511,"value":700,"auto":true},
                  "102":{"min":1,"max":30,"default":4,"value":6},"units":[1,0]},
                  "physicalUnits":[0,0],"videoControl":["FlipVertical"])") +
        "," +
        device("half", "HalfCam",
               R"(,"cameraSet":{"101":{"min":-5,"max":5,"default":0,"value":3}},"physicalUnits":[1,0])") +
        "," + device("proc", "ProcCam", R"(,"videoControl":["FlipHorizontal"])") + "]}";
    ASSERT_EQ(platform::vcam::addDevices(json, "dialbox_test").size(), 3u);
  }
  void TearDown() override { platform::vcam::reloadConfiguration(); }

  // Camera-set item `item` of a device, read around dialbox.
  static int32_t cameraItem(const std::string& friendlyName, DWORD item) {
    // Binds the first device whose name matches exactly, on a filter of its own, so the value does
    // not pass through the code under test.
    const auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    for (const auto& d : *devices) {
      if (Orvex::strWCharToString(d.getFriendlyName()) != friendlyName) continue;
      Orvex::CVideoCaptureDevice dev(d);
      auto set = dev.get().query<IKsPropertySet>();
      ORVEX_CAMERA_SET_RECORD r{}, instance{};
      DWORD returned = 0;
      // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
      EXPECT_EQ(set->Get(PROPSETID_OrvexCameraSet, item, &instance, sizeof r, &r, sizeof r, &returned), S_OK);
      return r.value;
    }
    ADD_FAILURE() << friendlyName << " not listed";
    return 0;
  }

  // GoogleTest builds a new fixture object for each test, so the library is opened and its names
  // resolved anew each time, and closed after TearDown.
  Exports x;
};

TEST_F(Dialbox, LookupByNameAndCounter) {
  platform::vcam::removeAllDevices();
  const std::string json = R"({"devices":[)" + device("a", "Cam", "") + "," + device("b", "Cam", "") + "]}";
  ASSERT_EQ(platform::vcam::addDevices(json, "dialbox_test").size(), 2u);
  ASSERT_EQ(x.SetDevProperty("Cam 1", 0, 20), 1);  // tells the second apart: brightness 20

  // A request is a device name, one separator character of any kind and a counter from 0. "Cam 2"
  // fails because only 0 and 1 exist, and 4294967296 is 2^32, which would pass for 0 if it were
  // cut to 32 bits. "Ca" and "cam" show that the name must be complete and match in case.
  const struct {
    const char* request;
    int32_t brightness;
  } cases[] = {
      {"Cam", 100},
      {"Cam 0", 100},
      {"Cam 1", 20},
      {"Cam#1", 20},
      {"Cam 2", -1},
      {"Camera 1", 100},  // "ra 1" reads as 0
      {"Cam -1", -1},
      {"Cam 4294967296", -1},
      {"Cam 99999999999999999999", -1},
      {"Ca", -1},
      {"", -1},
      {"cam", -1},
  };
  // Brightness runs from 0 to 255, so -1 here can only mean failure.
  for (const auto& c : cases) EXPECT_EQ(x.GetDevProperty(c.request, 0), c.brightness) << '"' << c.request << '"';
}

TEST_F(Dialbox, ReadsBothPaths) {
  // Properties 101 and 100 stand for camera-set items 101 and 102. For a property the device
  // lacks, DevPropertyAvailable answers 0 where the other exports answer -1. ProcCam's contrast
  // has no "value" in its description and reads as its default, 5.
  const struct {
    const char* device;
    int32_t prop;
    int32_t value, deflt, autoAvailable, available, min, max;
  } cases[] = {
      {"SetCam", 101, 700, 511, 1, 1, 0, 4095},  // camera set, item 101
      {"SetCam", 100, 6, 4, 0, 1, 1, 30},        // camera set, item 102
      {"HalfCam", 101, 3, 0, 0, 1, -5, 5},
      {"HalfCam", 100, -1, -1, -1, 0, -1, -1},  // item 102 withheld: IAMVideoProcAmp has no 100
      {"ProcCam", 0, 100, 128, 1, 1, 0, 255},
      {"ProcCam", 1, 5, 5, 0, 1, 0, 10},
      {"ProcCam", 101, -1, -1, -1, 0, -1, -1},
      {"ProcCam", 9, -1, -1, -1, 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " " << c.prop);
    EXPECT_EQ(x.GetDevProperty(c.device, c.prop), c.value);
    EXPECT_EQ(x.GetDevPropertyDefault(c.device, c.prop), c.deflt);
    EXPECT_EQ(x.DevPropertyAutoAvailable(c.device, c.prop), c.autoAvailable);
    EXPECT_EQ(x.DevPropertyAvailable(c.device, c.prop), c.available);
    // No row expects -99, so an export that reports success without writing its results is caught.
    int32_t min = -99, max = -99;
    // A row with -1 for both limits marks a missing property. HalfCam's -5 to 5 is a real range
    // and expects 1.
    EXPECT_EQ(x.GetDevPropertyRange(c.device, c.prop, &min, &max), c.min == -1 && c.max == -1 ? -1 : 1);
    if (c.min != -1 || c.max != -1) {
      EXPECT_EQ(min, c.min);
      EXPECT_EQ(max, c.max);
    }
  }
}

TEST_F(Dialbox, SetsValueInManualMode) {
  EXPECT_EQ(x.SetDevProperty("SetCam", 101, 1234), 1);
  EXPECT_EQ(x.GetDevProperty("SetCam", 101), 1234);
  // Flags read 2 for manual and 1 for automatic.
  EXPECT_EQ(x.GetDevPropertyFlags("SetCam", 101), 2);
  EXPECT_EQ(x.SetDevProperty("SetCam", 100, 31), -1);  // out of range
  // Still 6: the 31 was refused, not clamped to the maximum of 30.
  EXPECT_EQ(x.GetDevProperty("SetCam", 100), 6);
  // Automatic is switched on first so that the next call has to bring the property back to manual.
  EXPECT_EQ(x.SetDevPropertyAuto("ProcCam", 0, 1), 1);
  EXPECT_EQ(x.SetDevProperty("ProcCam", 0, 42), 1);
  EXPECT_EQ(x.GetDevProperty("ProcCam", 0), 42);
  EXPECT_EQ(x.GetDevPropertyFlags("ProcCam", 0), 2);
  EXPECT_EQ(x.SetDevProperty("ProcCam", 0, 256), -1);
}

// val 2: nonzero selects automatic on the camera set, only 1 does on IAMVideoProcAmp.
TEST_F(Dialbox, AutoWithValueTwoOnBothPaths) {
  const struct {
    const char* device;
    int32_t prop, val, expectAuto;
  } cases[] = {
      {"SetCam", 101, 2, 1}, {"SetCam", 101, 0, 0}, {"SetCam", 101, 1, 1},
      {"ProcCam", 0, 2, 0},  {"ProcCam", 0, 1, 1},  {"ProcCam", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " val " << c.val);
    // Start from the opposite mode so that the call must change it.
    ASSERT_EQ(x.SetDevPropertyFlags(c.device, c.prop, c.expectAuto ? 2 : 1), 1);
    // Third row from the end: ProcCam starts in automatic, val 2 is not 1, so the mode ends as
    // manual with auto 0 and flags 2.
    EXPECT_EQ(x.SetDevPropertyAuto(c.device, c.prop, c.val), 1);
    EXPECT_EQ(x.GetDevPropertyAuto(c.device, c.prop), c.expectAuto);
    EXPECT_EQ(x.GetDevPropertyFlags(c.device, c.prop), c.expectAuto ? 1 : 2);
  }
  // The value survives: IAMVideoProcAmp gets back what GetDevProperty read.
  EXPECT_EQ(x.GetDevProperty("ProcCam", 0), 100);
  // Item 102 offers no automatic mode.
  EXPECT_EQ(x.SetDevPropertyAuto("SetCam", 100, 2), -1);
}

TEST_F(Dialbox, FlagsFourSetsItem107Only) {
  ASSERT_EQ(cameraItem("SetCam", 107), 0);
  ASSERT_EQ(x.SetDevProperty("SetCam", 101, 700), 1);  // manual, so that a switch to automatic shows
  EXPECT_EQ(x.SetDevPropertyFlags("SetCam", 101, 4), 1);
  // Item 107 has to be read around dialbox, since the flags read below report only the mode.
  EXPECT_EQ(cameraItem("SetCam", 107), 1);
  EXPECT_EQ(x.GetDevProperty("SetCam", 101), 700);
  EXPECT_EQ(x.GetDevPropertyFlags("SetCam", 101), 2);
  // 5 has bit 2 too: still item 107 only, the property stays manual.
  EXPECT_EQ(x.SetDevPropertyFlags("SetCam", 101, 5), 1);
  EXPECT_EQ(x.GetDevPropertyFlags("SetCam", 101), 2);
  // A number whose item the camera set lacks goes to IAMVideoProcAmp, which refuses flags 4.
  EXPECT_EQ(x.SetDevPropertyFlags("SetCam", 0, 4), -1);
  EXPECT_EQ(x.SetDevPropertyFlags("ProcCam", 0, 4), -1);
  // Camera set: bit 0 alone decides.
  EXPECT_EQ(x.SetDevPropertyFlags("SetCam", 101, 3), 1);
  // 3 went in and 1 comes back: the flags read tell the resulting mode, not the number passed.
  EXPECT_EQ(x.GetDevPropertyFlags("SetCam", 101), 1);
}

TEST_F(Dialbox, PhysicalUnitsOnBothPaths) {
  // The rows share the devices and run in order. HalfCam starts at 1,0, so reading 0,1 after the
  // first write to it proves that both units changed.
  const struct {
    const char* device;
    int32_t first, second, result, readFirst, readSecond;
  } cases[] = {
      {"SetCam", 2, 1, 1, 1, 1},   // camera set: nonzero is 1
      {"HalfCam", 2, 1, 1, 0, 1},  // physical-units set: only 1 is 1
      {"SetCam", 0, 0, 1, 0, 0},   {"HalfCam", 1, 1, 1, 1, 1},
      {"HalfCam", 0, -1, 1, 0, 0}, {"ProcCam", 1, 1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " " << c.first << "," << c.second);
    EXPECT_EQ(x.SetPhysicalUnits(c.device, c.first, c.second), c.result);
    int32_t first = -7, second = -7;
    // Reading must succeed or fail just as setting did: ProcCam has no store for the units, so
    // both give -1.
    EXPECT_EQ(x.GetPhysicalUnits(c.device, &first, &second), c.result);
    if (c.result == 1) {
      EXPECT_EQ(first, c.readFirst);
      EXPECT_EQ(second, c.readSecond);
    }
  }
  // The camera set wins over the physical-units set that SetCam offers too.
  EXPECT_EQ(x.SetPhysicalUnits("SetCam", 1, 0), 1);
  // Items 103 and 104 hold the two units. The table left SetCam at 0,0, so a 1 here shows that the
  // last write reached the camera set.
  EXPECT_EQ(cameraItem("SetCam", 103), 1);
  EXPECT_EQ(cameraItem("SetCam", 104), 0);
}

TEST_F(Dialbox, FlipAvailableAndNot) {
  EXPECT_EQ(x.SonyFlipHAvailable("SetCam"), 1);
  EXPECT_EQ(x.GetSonyFlipH("SetCam"), 0);
  EXPECT_EQ(x.SetSonyFlipH("SetCam", 1), 1);
  EXPECT_EQ(x.GetSonyFlipH("SetCam"), 1);
  EXPECT_EQ(x.SetSonyFlipH("SetCam", 2), 1);  // only 1 means on
  EXPECT_EQ(x.GetSonyFlipH("SetCam"), 0);

  // Only a horizontal flip: not the one these functions drive.
  EXPECT_EQ(x.SonyFlipHAvailable("ProcCam"), 0);
  // Setting answers 1 even though there is no vertical flip to set. Only the availability call (0)
  // and the read (-1) reveal that, while an unknown device gives -1 from all three.
  EXPECT_EQ(x.SetSonyFlipH("ProcCam", 1), 1);
  EXPECT_EQ(x.GetSonyFlipH("ProcCam"), -1);
  EXPECT_EQ(x.SonyFlipHAvailable("HalfCam"), 0);
  EXPECT_EQ(x.SonyFlipHAvailable("NoCam"), -1);
  EXPECT_EQ(x.SetSonyFlipH("NoCam", 1), -1);
  EXPECT_EQ(x.GetSonyFlipH("NoCam"), -1);
}

TEST_F(Dialbox, DebugLinesAndDriverProbe) {
  // Some exports call GetDevProperty themselves, and its line then follows theirs.
  // SetDevPropertyAuto does so on ProcCam to fetch the value it writes back, but not on SetCam,
  // where the camera set takes the mode. The driver line appears only when the camera set is
  // tried: for 100 and 101, or for flags with bit 2, such as 6. With a null name the first line is
  // still printed.
  const std::wstring get = L"GetDevProperty( char* pDevName, long prop_enum )\n";
  const struct {
    std::function<void()> call;
    std::wstring expected;
  } cases[] = {
      {[&] { x.GetDevProperty("SetCam", 101); }, get + L"durod driver found\n"},
      {[&] { x.GetDevProperty("ProcCam", 100); }, get + L"Non fwcam driver found\n"},
      {[&] { x.GetDevProperty("ProcCam", 0); }, get},
      {[&] { x.GetDevPropertyDefault("ProcCam", 0); }, get},
      {[&] { x.GetDevProperty(nullptr, 0); }, get},
      {[&] { x.SetDevProperty("ProcCam", 0, 1); }, L"SetDevProperty( char* pDevName, long prop_enum, long val )\n"},
      {[&] { x.SetDevPropertyAuto("ProcCam", 0, 1); },
       L"SetDevPropertyAuto( char* pDevName, long prop_enum, long val )\n" + get},
      {[&] { x.SetDevPropertyAuto("SetCam", 101, 1); },
       L"SetDevPropertyAuto( char* pDevName, long prop_enum, long val )\ndurod driver found\n"},
      {[&] { x.GetDevPropertyAuto("ProcCam", 0); }, L"GetDevPropertyAuto( char* pDevName, long prop_enum )\n"},
      {[&] { x.DevPropertyAvailable("ProcCam", 0); }, L"DevPropertyAvailable( char* pDevName, long prop_enum )\n"},
      {[&] { x.DevPropertyAutoAvailable("ProcCam", 0); },
       L"DevPropertyAutoAvailable( char* pDevName, long prop_enum )\n"},
      {[&] {
         int32_t a, b;
         x.GetDevPropertyRange("ProcCam", 0, &a, &b);
       },
       L"GetDevPropertyRange( char* pDevName, long prop_enum, long* pMin, long* pMax )\n"},
      {[&] { x.SetDevPropertyFlags("SetCam", 101, 4); },
       L"SetDevPropertyFlags( char* pDevName, long prop_enum, long flags )\ndurod driver found\n"},
      {[&] { x.SetDevPropertyFlags("ProcCam", 0, 2); },
       L"SetDevPropertyFlags( char* pDevName, long prop_enum, long flags )\n" + get},
      {[&] { x.SetDevPropertyFlags("ProcCam", 0, 6); },
       L"SetDevPropertyFlags( char* pDevName, long prop_enum, long flags )\nNon fwcam driver found\n" + get},
      {[&] { x.GetDevPropertyFlags("ProcCam", 0); }, L"GetDevPropertyFlags( char* pDevName, long prop_enum )\n"},
      {[&] { x.SonyFlipHAvailable("SetCam"); }, L""},
  };
  for (const auto& c : cases) {
    // One per iteration, so each text starts empty and the sink is removed before the next call.
    Capture capture;
    c.call();
    EXPECT_EQ(capture.text, c.expected);
  }
}

// Faults the host can make, and a device that goes away mid-call: -1, never a crash.
TEST_F(Dialbox, BadInputGivesMinusOne) {
  int32_t a = 0, b = 0;
  const std::vector<std::function<int32_t(const char*)>> all = {
      [&](const char* n) { return x.SetDevProperty(n, 0, 1); },
      [&](const char* n) { return x.GetDevProperty(n, 0); },
      [&](const char* n) { return x.SetDevPropertyAuto(n, 101, 1); },
      [&](const char* n) { return x.GetDevPropertyAuto(n, 0); },
      [&](const char* n) { return x.GetDevPropertyDefault(n, 0); },
      [&](const char* n) { return x.DevPropertyAvailable(n, 0); },
      [&](const char* n) { return x.DevPropertyAutoAvailable(n, 101); },
      [&](const char* n) { return x.GetDevPropertyRange(n, 101, &a, &b); },
      [&](const char* n) { return x.SetDevPropertyFlags(n, 101, 4); },
      [&](const char* n) { return x.GetDevPropertyFlags(n, 0); },
      [&](const char* n) { return x.SetPhysicalUnits(n, 1, 1); },
      [&](const char* n) { return x.GetPhysicalUnits(n, &a, &b); },
      [&](const char* n) { return x.SetSonyFlipH(n, 1); },
      [&](const char* n) { return x.GetSonyFlipH(n); },
      [&](const char* n) { return x.SonyFlipHAvailable(n); },
  };
  // "SetCam 0" padded to 100 kB with zeros would otherwise read as "SetCam", counter 0.
  const std::string huge = "SetCam 0" + std::string(100 * 1024, '0');
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "export " << i);
    // Without this, an export that always fails would pass the checks below. The index in the
    // trace counts from 0, so "export 9" is GetDevPropertyFlags.
    ASSERT_NE(all[i]("SetCam"), -1) << "the export must work on the fixture";
    EXPECT_EQ(all[i](nullptr), -1);
    EXPECT_EQ(all[i](huge.c_str()), -1);
  }

  // Null out-pointers, on both paths.
  for (const char* dev : {"SetCam", "ProcCam"}) {
    // SetCam's 101 goes through the camera set, ProcCam's 0 through IAMVideoProcAmp.
    const int32_t prop = dev[0] == 'S' ? 101 : 0;
    EXPECT_EQ(x.GetDevPropertyRange(dev, prop, nullptr, &b), -1);
    EXPECT_EQ(x.GetDevPropertyRange(dev, prop, &a, nullptr), -1);
  }
  // ProcCam is left out because it has no units and would give -1 even with good pointers.
  for (const char* dev : {"SetCam", "HalfCam"}) {
    EXPECT_EQ(x.GetPhysicalUnits(dev, nullptr, &b), -1);
    EXPECT_EQ(x.GetPhysicalUnits(dev, &a, nullptr), -1);
  }
}

TEST_F(Dialbox, DeviceVanishingDuringTheCall) {
  // Gone after it was opened: the driver probe runs on the open device.
  for (const wchar_t* id : {L"set", L"half"}) {
    // Brings back the device that the previous round removed.
    SetUp();
    // The sink runs inside the export's call, so the device goes away exactly when the probe
    // prints its line. "driver found" matches both wordings of that line.
    Capture capture([id](const std::wstring& t) {
      if (t.find(L"driver found") != std::wstring::npos) platform::vcam::vanish(id);
    });
    const char* name = id[0] == L's' ? "SetCam" : "HalfCam";
    // Undisturbed, these reads would give 700 and 3.
    EXPECT_EQ(x.GetDevProperty(name, 101), -1) << name;
  }
  SetUp();
  {
    Capture capture([](const std::wstring& t) {
      if (t.find(L"driver found") != std::wstring::npos) platform::vcam::vanish(L"half");
    });
    int32_t a = 0, b = 0;
    EXPECT_EQ(x.GetPhysicalUnits("HalfCam", &a, &b), -1);
  }
  // Gone between the debug line and the lookup.
  {
    Capture capture([](const std::wstring& t) {
      // Matches only at the start of the text, and the parenthesis keeps SetDevPropertyAuto's line
      // from matching.
      if (t.rfind(L"SetDevProperty(", 0) == 0) platform::vcam::vanish(L"proc");
    });
    EXPECT_EQ(x.SetDevProperty("ProcCam", 0, 1), -1);
  }
  EXPECT_EQ(x.GetDevProperty("ProcCam", 0), -1);
}

TEST(DialboxLinkage, CarriesTheProjectVersion) {
  const std::string path = DIALBOX_LIBRARY_PATH;
  // Widens byte by byte, which is right for ASCII paths only.
  const std::wstring wpath(path.begin(), path.end());
  const DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(wpath.c_str(), 0, size, block.data()));
  LPVOID text = nullptr;
  UINT length = 0;
  // `text` points into `block`, which must therefore outlive it.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\Text", &text, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), L"dialbox " DIALBOX_VERSION);
}

TEST(DialboxLinkage, UndecoratedNamesAndCHeader) {
  void* lib = dlopen(DIALBOX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Equal addresses show that the plain name leads to the very function this program is linked to,
  // so the header declares it without C++ name mangling.
  EXPECT_EQ(dlsym(lib, "GetDevProperty"), reinterpret_cast<void*>(&GetDevProperty));
  EXPECT_EQ(dlsym(lib, "SonyFlipHAvailable"), reinterpret_cast<void*>(&SonyFlipHAvailable));
  dlclose(lib);
  // 1 means that both calls made from C, one with a null name and one with an unknown device,
  // returned -1.
  EXPECT_EQ(dialbox_c_client(), 1);
}

}  // namespace
