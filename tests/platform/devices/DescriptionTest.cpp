// SPDX-License-Identifier: LGPL-2.1-or-later
// Device descriptions: valid ones become devices, malformed ones are reported with their
// file, line and reason without taking the others down; the configuration's sources; the
// category entries listed afresh on every enumeration.
#include "VcamSupport.h"

#include <platform/system.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// Used for failure messages. Each wide character is cut to one char, which keeps the text intact
// only for ASCII.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Each test gets an empty device list and a directory of its own that also serves as the
// configuration home. Tests can therefore write description files and settings without seeing
// those of the user or of another test.
class Descriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("vcam-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Keep the user's own settings out of the test.
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ::unsetenv("ORVEX_VIRTUAL_CAMERAS");
    // Devices live in a process-wide list, so ones left by earlier code in this process would
    // upset the counts.
    vcam::removeAllDevices();
  }
  void TearDown() override {
    vcam::removeAllDevices();
    ::unsetenv("ORVEX_VIRTUAL_CAMERAS");
    std::filesystem::remove_all(dir_);
  }
  std::string writeFile(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is handed out.
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

// Both cameras carry the same friendly name on purpose. They can be told apart only by id and by
// subtype, which the tests below rely on.
const char kTwoCameras[] = R"({"devices": [
  {"id": "a", "friendlyName": "Bench Camera",
   "capabilities": [{"subtype": "YUY2", "minSize": [160, 120], "maxSize": [640, 480], "granularity": [160, 120]}]},
  {"id": "b", "friendlyName": "Bench Camera",
   "capabilities": [{"subtype": "RGB24", "size": [320, 240]}]}
]})";

TEST_F(Descriptions, EachDeviceIsListedWithItsNamesAndClassEvenWhenFriendlyNamesRepeat) {
  DiagnosticCapture diag;
  // The ids come back in the order of the description, and an accepted description reports
  // nothing.
  EXPECT_EQ(vcam::addDevices(kTwoCameras), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(diag.text(), L"");

  auto listed = listDevices();
  ASSERT_EQ(listed.size(), 2u);
  // Forty places are enough for the 38 characters of a GUID text and its terminator.
  wchar_t clsid[40] = {};
  StringFromGUID2(CLSID_VirtualCamera, clsid, 40);
  for (std::size_t i = 0; i < 2; ++i) {
    // The display name is a fixed prefix followed by the id, which keeps it unique where the
    // friendly name is not.
    EXPECT_EQ(listed[i].displayName, i == 0 ? L"@device:vcam:a" : L"@device:vcam:b");
    EXPECT_EQ(listed[i].friendlyName, L"Bench Camera");
    EXPECT_EQ(listed[i].clsid, clsid);
  }
  // Each entry makes its own device's filter: the capabilities differ.
  for (auto [id, subtype] : {std::pair{L"a", MEDIASUBTYPE_YUY2}, {L"b", MEDIASUBTYPE_RGB24}}) {
    auto filter = bindDevice(id);
    ASSERT_TRUE(filter);
    // at() throws if the filter has no pin, where operator[] would be undefined.
    auto config = pinsOf(filter.get()).at(0).as<IAMStreamConfig>();
    ASSERT_TRUE(config);
    AM_MEDIA_TYPE* mt = nullptr;
    // No format has been set before, so this returns the pin's initial one, taken from the
    // capability of its own device. The caller owns the returned type and frees it below.
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(mt->subtype, subtype);
    DeleteMediaType(mt);
  }
}

TEST_F(Descriptions, DevicesWithoutIdGetDistinctOnesAndATakenIdIsRefused) {
  DiagnosticCapture diag;
  const char text[] = R"({"devices": [
    {"friendlyName": "One", "capabilities": [{"subtype": "Y800", "size": [64, 48]}]},
    {"friendlyName": "Two", "capabilities": [{"subtype": "Y800", "size": [64, 48]}]},
    {"id": "x", "friendlyName": "Three", "capabilities": [{"subtype": "Y800", "size": [64, 48]}]}
  ]})";
  // The second argument is the file name that reports quote; the text itself is the first argument
  // and no such file is opened.
  auto ids = vcam::addDevices(text, "gen.json");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[2], L"x");
  EXPECT_EQ(vcam::addDevices(
                "{\"devices\": [\n"
                R"(  {"id": "y", "friendlyName": "New", "capabilities": [{"subtype": "Y800", "size": [64, 48]}]},)"
                "\n"
                R"(  {"id": "x", "friendlyName": "Again", "capabilities": [{"subtype": "Y800", "size": [64, 48]}]})"
                "\n]}",
                "again.json"),
            (std::vector<std::wstring>{L"y"}));
  EXPECT_NE(diag.text().find(L"again.json:3: device 1: device id \"x\" is taken"), std::wstring::npos)
      << narrow(diag.text());
  // Three devices from the first call and "y" from the second; the refused "x" adds nothing.
  EXPECT_EQ(vcam::deviceIds().size(), 4u);
}

// One broken device and the report it must cause. The device text is set into a larger description
// between two good ones, so it has to stay on one line and carry no trailing comma.
struct Malformed {
  // Shown through SCOPED_TRACE to tell which entry failed.
  const char* name;
  const char* device;  // the second device of the description, on line 3
  const char* reason;  // part of the reported reason
};

// Each entry is meant to break one rule and be sound otherwise, so that the reason found belongs
// to that rule. For example, a Gain from 0 in steps of 5 allows 10 and 15 but not the default 12;
// an available mask of 1 does not contain the current standard 16; and Brightness is a
// videoProcAmp property, so it is unknown under cameraControl.
const Malformed kMalformed[] = {
    {"UnknownSubtype", R"({"friendlyName": "Bad", "capabilities": [{"subtype": "NV12", "size": [64, 48]}]})",
     "unknown subtype \"NV12\""},
    {"NoFriendlyName", R"({"capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})", "missing \"friendlyName\""},
    {"NoCapabilities", R"({"friendlyName": "Bad", "capabilities": []})", "capabilities: not a non-empty list"},
    {"MinAboveMax",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "minSize": [640, 480], "maxSize": [320, 240]}]})",
     "minSize is larger than maxSize"},
    {"SizeOutsideRange",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "minSize": [160, 120], "maxSize": [320, 240], "sizes": [[640, 480]]}]})",
     "outside minSize..maxSize"},
    {"BadFrameRate",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "size": [64, 48], "frameRates": [0]}]})",
     "is not a frame rate"},
    // An interval of 1e19 x 100 ns does not fit the 64-bit frame duration.
    {"FrameRateTooSlow",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "size": [64, 48], "frameRates": [1e-12]}]})",
     "is not a frame rate"},
    {"FrameRateTooFast",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "size": [64, 48], "frameRates": [20000]}]})",
     "is not a frame rate"},
    // Numbers no double holds: the JSON library throws its own out-of-range error.
    {"NumberOverflow",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "size": [64, 48], "frameRates": [1e400]}]})",
     "number out of range: 1e400"},
    {"NegativeNumberOverflow",
     R"({"friendlyName": "Bad", "serialNumber": -1E+400, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})",
     "number out of range: -1E+400"},
    {"ValueOfTheWrongKind",
     R"({"friendlyName": "Bad", "pacing": 3, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})", "pacing"},
    {"BadPacing",
     R"({"friendlyName": "Bad", "pacing": "slow", "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})", "pacing"},
    {"WrongType", R"({"friendlyName": 7, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})",
     "friendlyName: not a non-empty text"},
    {"UnknownFormatType",
     R"({"friendlyName": "Bad", "capabilities": [{"subtype": "YUY2", "formatType": "Mpeg", "size": [64, 48]}]})",
     "unknown format type"},
    {"PropertyOffStep",
     R"({"friendlyName": "Bad", "videoProcAmp": {"Gain": {"min": 0, "max": 100, "step": 5, "default": 12}}, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})",
     "videoProcAmp.Gain: default or value is off the step"},
    {"UnknownProperty",
     R"({"friendlyName": "Bad", "cameraControl": {"Brightness": {"min": 0, "max": 1, "default": 0}}, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})",
     "cameraControl.Brightness: unknown property"},
    {"NormNotAvailable",
     R"({"friendlyName": "Bad", "analogVideoDecoder": {"available": 1, "current": 16}, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})",
     "not one of the available standards"},
    {"UnknownConnector",
     R"({"friendlyName": "Bad", "crossbar": {"inputs": ["HDMI"], "outputs": ["Video_VideoDecoder"]}, "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]})",
     "crossbar.inputs: unknown connector \"HDMI\""},
};

TEST_F(Descriptions, AMalformedDeviceIsReportedWithFileLineAndReasonAndTheOthersStay) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    // Every round adds "good" and "good2" again. Without this they would be refused as taken from
    // the second round on.
    vcam::removeAllDevices();
    // Created anew in each round so that the report examined belongs to this entry.
    DiagnosticCapture diag;
    const std::string text =
        std::string("{\"devices\": [\n") +
        R"(  {"id": "good", "friendlyName": "Good", "capabilities": [{"subtype": "YUY2", "size": [64, 48]}]},)" +
        "\n  " + m.device + ",\n" +
        R"(  {"id": "good2", "friendlyName": "Good", "capabilities": [{"subtype": "RGB32", "size": [64, 48]}]})" +
        "\n]}";
    // A good device follows the bad one as well as preceding it, so this shows that reading goes
    // on after an error.
    EXPECT_EQ(vcam::addDevices(text, "cams.json"), (std::vector<std::wstring>{L"good", L"good2"}));
    const std::wstring report = diag.text();
    EXPECT_NE(report.find(L"cams.json:3: device 1: "), std::wstring::npos) << narrow(report);
    const std::string reason = m.reason;
    // Only a part of the report is compared, widened char by char, so the reasons in the table
    // must be plain ASCII.
    EXPECT_NE(report.find(std::wstring(reason.begin(), reason.end())), std::wstring::npos) << narrow(report);
    EXPECT_EQ(listDevices().size(), 2u);
  }
}

TEST_F(Descriptions, TextThatIsNotJsonIsReportedAtItsLine) {
  DiagnosticCapture diag;
  // The brace that closes the still open list stands on the third line, and that is the line the
  // report must name. Text that does not parse yields no devices at all, unlike a single malformed
  // device.
  EXPECT_TRUE(
      vcam::addDevices("{\"devices\": [\n  {\"friendlyName\": \"X\",\n   \"capabilities\": [}\n]}", "broken.json")
          .empty());
  EXPECT_NE(diag.text().find(L"broken.json:3: not valid JSON"), std::wstring::npos) << narrow(diag.text());

  // 1e999 is well-formed JSON but exceeds the range of a double. It stands outside any device, so
  // the report names a line but no device and the whole description is refused.
  EXPECT_TRUE(vcam::addDevices("{\"version\": 1e999,\n \"devices\": []}", "outside.json").empty());
  EXPECT_NE(diag.text().find(L"outside.json:1: number out of range: 1e999"), std::wstring::npos) << narrow(diag.text());

  // This is valid JSON, but the devices must be in an object under "devices"; a bare list is not
  // taken as a shorthand.
  EXPECT_TRUE(vcam::addDevices(R"([{"friendlyName": "X"}])", "list.json").empty());
  EXPECT_NE(diag.text().find(L"list.json:1: the top level is not an object"), std::wstring::npos);
  EXPECT_TRUE(listDevices().empty());
}

TEST_F(Descriptions, TheConfigurationComesFromTheSettingThenTheEnvironmentElseTheDefault) {
  DiagnosticCapture diag;
  // The fixture has cleared the variable and moved the configuration home to an empty directory,
  // so neither source names a file and the built-in default applies.
  vcam::reloadConfiguration();
  auto listed = listDevices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].friendlyName, L"Orvex Virtual Camera");

  const std::string envFile = writeFile("env.json", kTwoCameras);
  ::setenv("ORVEX_VIRTUAL_CAMERAS", envFile.c_str(), 1);
  vcam::reloadConfiguration();
  // Reloading replaces the devices that came from the previous configuration: the default camera
  // is no longer among the ids.
  EXPECT_EQ(vcam::deviceIds(), (std::vector<std::wstring>{L"a", L"b"}));

  // The per-user setting wins over the environment.
  const std::string userFile = writeFile("user.json", R"({"devices": [{"id": "u", "friendlyName": "User Camera",
      "capabilities": [{"subtype": "MJPG", "size": [320, 240]}]}]})");
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Pentavo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  const std::wstring path(userFile.begin(), userFile.end());
  // The size is in bytes and includes the terminator. A path of 10 characters takes 11 times
  // sizeof(wchar_t), which is 44 bytes where wchar_t has four.
  ASSERT_EQ(RegSetValueExW(key, L"virtualCameras", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  vcam::reloadConfiguration();
  EXPECT_EQ(vcam::deviceIds(), (std::vector<std::wstring>{L"u"}));

  // A configured file that cannot be read leaves no devices (not the default) and says so.
  const std::wstring missing = path + L".missing";
  // Overwrites the same value through the key that is still open; the key is closed only after
  // this second write.
  ASSERT_EQ(RegSetValueExW(key, L"virtualCameras", 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                           static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  vcam::reloadConfiguration();
  // The variable still points to the readable env.json, so the empty list also shows that a
  // failing setting does not fall back to the environment.
  EXPECT_TRUE(vcam::deviceIds().empty());
  EXPECT_NE(diag.text().find(L"user.json.missing:0: cannot read"), std::wstring::npos) << narrow(diag.text());
}

TEST_F(Descriptions, EveryEnumerationListsTheDevicesPresentThen) {
  ComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid()),
      S_OK);
  // Listing once while there are no devices matters: a list remembered from this call would make
  // the next count wrong.
  EXPECT_TRUE(listDevices().empty());
  vcam::addDevices(kTwoCameras);
  EXPECT_EQ(listDevices().size(), 2u);
  // The result tells whether the device was there, so removing the same id a second time yields
  // false.
  EXPECT_TRUE(vcam::removeDevice(L"a"));
  EXPECT_FALSE(vcam::removeDevice(L"a"));
  auto listed = listDevices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].displayName, L"@device:vcam:b");
  // A vanished device leaves the list just as a removed one does, and triggering it afterwards
  // reports false.
  EXPECT_TRUE(vcam::vanish(L"b"));
  EXPECT_TRUE(listDevices().empty());
  EXPECT_FALSE(vcam::trigger(L"b"));
}

TEST_F(Descriptions, TheClassMakesTheFirstPresentDevice) {
  ComPtr<IBaseFilter> f;
  // With no device present the class has nothing to make a filter for, so creation fails with the
  // "not connected" code and not with a class error.
  EXPECT_EQ(CoCreateInstance(CLSID_VirtualCamera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid()),
            HRESULT_DEVICE_NOT_CONNECTED);
  vcam::addDevices(kTwoCameras);
  // The same request now succeeds without a new registration, so the devices are looked up at the
  // time of creation.
  ASSERT_EQ(CoCreateInstance(CLSID_VirtualCamera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid()), S_OK);
  CLSID clsid{};
  EXPECT_EQ(f->GetClassID(&clsid), S_OK);
  // The filter reports the class it was created through, the same one that the device entries
  // list.
  EXPECT_EQ(clsid, CLSID_VirtualCamera);
}

}  // namespace
