// SPDX-License-Identifier: LGPL-2.1-or-later
// Device properties, video control and transport control on scripted devices.
#include "CaptureSupport.h"
#include "DeviceDoubles.h"

namespace {

using namespace capture_test;
using namespace Orvex;

// Reduces a property list to its names in list order, so one assertion can check both content and
// order. Each entry is dereferenced, so the list must hold no null pointers.
std::vector<std::string> namesOf(const std::vector<smart_ptr<CPropertyBase>>& list) {
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p->getPropertyName());
  return names;
}

// ---- Properties ---------------------------------------------------------------------------

TEST(DeviceProperties, NoInterfacesOrNoAnswersGiveAnEmptyList) {
  // With neither `procAmp` nor `camera` set, the double answers E_NOINTERFACE for both control
  // interfaces. The result must still be a list, empty rather than null, and the ASSERT guards the
  // dereference after it.
  RegisteredDevice none;
  auto list = none.open().getProperties();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  RegisteredDevice silent;
  silent.device->procAmp = platform::makeComObject<ScriptedProcAmp>();
  // Indexing the table creates the row, so the device knows the item. S_FALSE is a success code,
  // so the double's Get fills in value and flags and still returns S_FALSE; the item must be left
  // out all the same.
  silent.device->procAmp->table[VideoProcAmp_Gain].getResult = S_FALSE;
  EXPECT_TRUE(silent.open().getProperties()->empty());
}

// The control interfaces offer no enumeration, so each item is found by asking for its number. The
// tables are filled out of order here to show that the result follows the numbers and not the way
// the rows were added.
TEST(DeviceProperties, ImageItemsFirstThenCameraItemsInNumberOrder) {
  RegisteredDevice reg;
  auto procAmp = reg.device->procAmp = platform::makeComObject<ScriptedProcAmp>();
  auto camera = reg.device->camera = platform::makeComObject<ScriptedCamera>();
  // An empty initialiser gives a row with the defaults of ScriptedProperty, so Get answers S_OK.
  // Numbers 0, 3 and 9 are brightness, saturation and gain; 7 is white balance, which the next
  // line takes out again.
  for (LONG p : {9, 0, 3, 7}) procAmp->table[p] = {};
  procAmp->table[7].getResult = S_FALSE;  // not exactly S_OK: left out
  for (LONG p : {6, 1}) camera->table[p] = {};
  auto list = reg.open().getProperties();
  EXPECT_EQ(namesOf(*list),
            (std::vector<std::string>{"VideoProcAmp_Brightness", "VideoProcAmp_Saturation", "VideoProcAmp_Gain",
                                      "CameraControl_Tilt", "CameraControl_Focus"}));
  // Three image items remain, so indexes 0 to 2 belong to the image category and 3 and 4 to the
  // camera.
  EXPECT_EQ((*list)[0]->getCategoryID(), CPropertyBase::eVideoProcAmp);
  EXPECT_EQ((*list)[2]->getPropertyID(), VideoProcAmp_Gain);
  EXPECT_EQ((*list)[3]->getCategoryID(), CPropertyBase::eCameraControl);
  EXPECT_EQ((*list)[4]->getPropertyID(), CameraControl_Focus);
}

// Items with numbers getProperties never makes, through the protected constructors.
struct OddProcAmpItem : CVideoProcAmpPropertyItem {
  // The cast lets a plain number stand in for the enum, which is how the name lookup gets values
  // beyond its table.
  explicit OddProcAmpItem(smart_com<IAMVideoProcAmp> itf, LONG p)
      : CVideoProcAmpPropertyItem(itf, static_cast<VideoProcAmpProperty>(p)) {}
};
struct OddCameraItem : CCameraControlPropertyItem {
  explicit OddCameraItem(smart_com<IAMCameraControl> itf, LONG p)
      : CCameraControlPropertyItem(itf, static_cast<CameraControlProperty>(p)) {}
};

// Probes both sides of each table's end. Gain (9) is the last image item, so 10 is the first
// number past it and -1 lies below the start; focus (6) is the last camera item, so 7 is past the
// end. 5, 8 and 4 are inside and must keep their names.
TEST(DeviceProperties, NamesOutsideTheTablesAreUnknown) {
  auto procAmp = platform::makeComObject<ScriptedProcAmp>();
  auto camera = platform::makeComObject<ScriptedCamera>();
  EXPECT_EQ(OddProcAmpItem(procAmp.get(), 5).getPropertyName(), "VideoProcAmp_Gamma");
  EXPECT_EQ(OddProcAmpItem(procAmp.get(), 8).getPropertyName(), "VideoProcAmp_BacklightCompensation");
  EXPECT_EQ(OddProcAmpItem(procAmp.get(), 10).getPropertyName(), "Unknown");
  EXPECT_EQ(OddProcAmpItem(procAmp.get(), -1).getPropertyName(), "Unknown");
  EXPECT_EQ(OddCameraItem(camera.get(), 4).getPropertyName(), "CameraControl_Exposure");
  EXPECT_EQ(OddCameraItem(camera.get(), 7).getPropertyName(), "Unknown");
}

// One device with brightness (image) and exposure (camera), for the item operations.
class PropertyItems : public ::testing::Test {
 protected:
  // The rows must be in the tables before getProperties runs, because an item is listed only if
  // the device answers for it at that moment.
  PropertyItems() {
    // The fixture and the device share one object, so a test can change a row after the list was
    // built and the item sees the change on its next call.
    procAmp_ = reg_.device->procAmp = platform::makeComObject<ScriptedProcAmp>();
    camera_ = reg_.device->camera = platform::makeComObject<ScriptedCamera>();
    procAmp_->table[VideoProcAmp_Brightness] = {};
    camera_->table[CameraControl_Exposure] = {};
    // The opened device is a temporary and is gone after this statement; the items work on through
    // the interfaces they hold.
    list_ = reg_.open().getProperties();
  }
  // Index 0 is the image item and index 1 the camera item because image items come first and each
  // table has exactly one row.
  CPropertyBase& image() { return *(*list_)[0]; }
  CPropertyBase& cam() { return *(*list_)[1]; }

  RegisteredDevice reg_;
  platform::ComPtr<ScriptedProcAmp> procAmp_;
  platform::ComPtr<ScriptedCamera> camera_;
  smart_ptr<std::vector<smart_ptr<CPropertyBase>>> list_;
};

// The seven scripted numbers all differ, so an output parameter filled from the wrong field shows
// up as a wrong value.
TEST_F(PropertyItems, RangeValueAndFlags) {
  // Key 0 is VideoProcAmp_Brightness. The reference points at the live row in the map, so the
  // assignments below are what the item reads.
  ScriptedProperty& s = procAmp_->table[0];
  s.value = 20, s.flags = 2, s.min = -10, s.max = 90, s.delta = 5, s.def = 40, s.caps = 3;
  long min = 0, max = 0, delta = 0, def = 0, flags = 0;
  image().getRange(min, max, delta, def, flags);
  EXPECT_EQ((std::vector<long>{min, max, delta, def, flags}), (std::vector<long>{-10, 90, 5, 40, 3}));
  EXPECT_EQ(image().getMinVal(), -10);
  EXPECT_EQ(image().getMaxVal(), 90);
  EXPECT_EQ(image().getDelta(), 5);
  EXPECT_EQ(image().getDefault(), 40);
  EXPECT_EQ(image().getPropertyFlagAv(), 3);
  EXPECT_EQ(image().getValue(), 20);
  EXPECT_EQ(image().getFlags(), 2);
  // Flag 1 means automatic and 2 manual. The current flags are 2, so the item is not automatic;
  // the capabilities are 3, both bits, so automatic is available.
  EXPECT_FALSE(image().isAutomatic());
  EXPECT_TRUE(image().isAutomaticAvailable());
}

// The device's Set takes value and flags together, so a setter for one of them has to read the
// other first and send it back unchanged. Here setValue(33) on an item with flags 1 must write 33
// with 1.
TEST_F(PropertyItems, WritesKeepTheOtherHalf) {
  procAmp_->table[0].flags = 1;  // automatic
  image().setValue(33);
  // setFlags(2) has to carry the current value 12 along. setManual(70) supplies both halves
  // itself, so the second camera write is 70 with flag 2.
  camera_->table[4].value = 12;
  cam().setFlags(2);
  cam().setManual(70);
  EXPECT_EQ(procAmp_->writes, (std::vector<PropertyWrite>{{0, 33, 1}}));
  EXPECT_EQ(camera_->writes, (std::vector<PropertyWrite>{{4, 12, 2}, {4, 70, 2}}));
}

// Covers the two separate reasons for not writing: the image item lacks the automatic capability,
// and the camera item is already automatic.
TEST_F(PropertyItems, SetAutomaticWritesOnlyWhenAvailableAndNotOn) {
  procAmp_->table[0].caps = 2;  // manual only
  image().setAutomatic();
  camera_->table[4].flags = 1;  // already automatic
  cam().setAutomatic();
  EXPECT_TRUE(procAmp_->writes.empty());
  EXPECT_TRUE(camera_->writes.empty());

  // Now both capabilities are there and the flags are still 2 from the row's default, so a write
  // must follow. It sends the default value 44 with the automatic flag 1.
  procAmp_->table[0].caps = 3;
  procAmp_->table[0].def = 44;
  image().setAutomatic();
  EXPECT_EQ(procAmp_->writes, (std::vector<PropertyWrite>{{0, 44, 1}}));
}

// Without an argument, setManual tries the default value and, if that is refused, the minimum. The
// double logs a write before it refuses it, so both attempts, 50 and then 0, appear in `writes`.
TEST_F(PropertyItems, SetManualFallsBackToTheMinimum) {
  procAmp_->table[0].refusedValues = {50};  // the default
  image().setManual();
  EXPECT_EQ(procAmp_->writes, (std::vector<PropertyWrite>{{0, 50, 2}, {0, 0, 2}}));

  // With both candidates refused the call has to fail, and the write count of 2 below shows that
  // nothing else was tried. The expected text is that of the overload taking a value.
  camera_->table[4].refusedValues = {50, 0};  // default and minimum
  const std::string text =
      expectError([&] { cam().setManual(); }, 44, "CCameraControlPropertyItem::setManual( long ) : failed");
  EXPECT_TRUE(carries(text, E_INVALIDARG)) << text;
  EXPECT_EQ(camera_->writes.size(), 2u);
}

// Get and GetRange fail with different codes, so the code in the error text shows which of the two
// calls a method made. Failed reads carry number 45 for image items and 43 for camera items.
TEST_F(PropertyItems, ErrorNumbersMessagesAndResultCodes) {
  procAmp_->table[0].getResult = E_ACCESSDENIED;
  procAmp_->table[0].rangeResult = E_FAIL;
  camera_->table[4].getResult = E_ACCESSDENIED;
  camera_->table[4].rangeResult = E_FAIL;
  struct Case {
    std::function<void()> action;
    unsigned id;
    std::string message;
    HRESULT hr;
  };
  // These only fill the argument list; their values are not looked at.
  long a, b, c, d, e;
  // Two rows name another method than the one called: setValue reads the flags first and setFlags
  // reads the value first, so with Get failing the error comes from getFlags and getValue, before
  // any write is tried.
  const std::vector<Case> cases{
      {[&] { image().getRange(a, b, c, d, e); }, 45,
       "CVideoProcAmpPropertyItem::getRange( long& min, long& max, long& delta, long& def, long& propFlags ) : "
       "getRange failed",
       E_FAIL},
      {[&] { image().getDefault(); }, 45, "CVideoProcAmpPropertyItem::getDefault() : failed", E_FAIL},
      {[&] { image().getValue(); }, 45, "CVideoProcAmpPropertyItem::getValue() : failed", E_ACCESSDENIED},
      {[&] { image().isAutomatic(); }, 45, "CVideoProcAmpPropertyItem::isAutomatic() : failed", E_ACCESSDENIED},
      {[&] { image().setValue(1); }, 45, "CVideoProcAmpPropertyItem::getFlags() : failed", E_ACCESSDENIED},
      {[&] { image().isAutomaticAvailable(); }, 45, "CVideoProcAmpPropertyItem::getPropertyFlagAv() : failed", E_FAIL},
      {[&] { cam().getRange(a, b, c, d, e); }, 43, "CCameraControlPropertyItem::getRange( ... ) : failed", E_FAIL},
      {[&] { cam().getMaxVal(); }, 43, "CCameraControlPropertyItem::getMaxVal() : failed", E_FAIL},
      {[&] { cam().getFlags(); }, 43, "CCameraControlPropertyItem::getFlags() : failed", E_ACCESSDENIED},
      {[&] { cam().setFlags(1); }, 43, "CCameraControlPropertyItem::getValue() : failed", E_ACCESSDENIED},
  };
  for (const Case& k : cases) {
    // Names the row in the output when one of the checks below fails.
    SCOPED_TRACE(k.message);
    const std::string text = expectError(k.action, k.id, k.message);
    EXPECT_TRUE(carries(text, k.hr));
    // The class's own source file, whichever code the two classes share.
    const std::string file =
        k.id == 45 ? "core/Orvex/VideoProcAmpPropertyItem.cpp" : "core/Orvex/CameraControlPropertyItem.cpp";
    // The check stops before the line number, so edits that move lines in the source file do not
    // break it.
    EXPECT_NE(text.find("\nIn file : " + file + " at line : "), std::string::npos) << text;
  }
}

// Reads succeed here and only writes of 7 are refused, so each failure comes from the write step:
// number 46 for image items, 44 for camera items.
TEST_F(PropertyItems, WriteErrors) {
  procAmp_->table[0].refusedValues = {7};
  camera_->table[4].refusedValues = {7};
  EXPECT_TRUE(
      carries(expectError([&] { image().setValue(7); }, 46, "CVideoProcAmpPropertyItem::setValue( long ) : failed"),
              E_INVALIDARG));
  // A value given by the caller has no fallback. The minimum, 0, would be accepted by this row,
  // yet the call must fail.
  expectError([&] { image().setManual(7); }, 46, "CVideoProcAmpPropertyItem::setManual(long) : failed");
  expectError([&] { cam().setValue(7); }, 44, "CCameraControlPropertyItem::setValue(long) : failed");
  // setFlags sends the current value back with the new flags, so the stored value has to be the
  // refused one for this write to fail.
  camera_->table[4].value = 7;
  expectError([&] { cam().setFlags(2); }, 44, "CCameraControlPropertyItem::setFlags(long) : failed");
  // setAutomatic writes the default value, so the default must be the refused 7. The flags must
  // not be automatic already, or no write would take place and nothing could fail.
  procAmp_->table[0].def = 7;
  procAmp_->table[0].flags = 2;
  expectError([&] { image().setAutomatic(); }, 46, "CVideoProcAmpPropertyItem::setAutomatic() : failed");
}

// Checks that an item holds what it needs by itself. `reg` and `procAmp` keep the scripted objects
// alive throughout; what goes away is the list and the opened device around them.
TEST(DeviceProperties, ItemsOutliveTheListAndTheDevice) {
  RegisteredDevice reg;
  auto procAmp = reg.device->procAmp = platform::makeComObject<ScriptedProcAmp>();
  procAmp->table[VideoProcAmp_Hue] = {};
  smart_ptr<CPropertyBase> kept;
  {
    CVideoCaptureDevice device = reg.open();
    // The list is a temporary and is destroyed at the end of this statement; `kept` shares
    // ownership of its first item.
    kept = (*device.getProperties())[0];
  }
  // The reference form of dynamic_cast throws if the item is of another class, so a wrong type
  // ends the test here.
  auto& item = dynamic_cast<CVideoProcAmpPropertyItem&>(*kept);
  CVideoProcAmpPropertyItem copy(item);
  copy.setManual(61);
  EXPECT_EQ(item.getValue(), 61);  // the same device property
  auto& same = copy;               // through a reference, as self-assignment happens in real code
  // Self-assignment must leave the item usable; the check below reads its number back.
  copy = same;
  EXPECT_EQ(copy.getPropertyID(), VideoProcAmp_Hue);
}

// ---- Video control -------------------------------------------------------------------------

class VideoControl : public ::testing::Test {
 protected:
  // The pin comes from a separate filter, as the scripted device has no pins. The interface must
  // be offered before make() runs, because the constructor of CVideoControl asks for it.
  VideoControl()
      : pinFilter_(platform::makeComObject<orvex_test::PinSetFilter>(
            std::vector<orvex_test::PinPlan>{orvex_test::outputPin(L"Out")})) {
    reg_.device->offerVideoControl = true;
  }
  // `device` is local and gone when this returns, so every test in this group also relies on the
  // control keeping its own hold on the interface.
  CVideoControl make() {
    CVideoCaptureDevice device = reg_.open();
    return CVideoControl(device, CPin(smart_com<IPin>(pinFilter_->pinAt(0))));
  }
  RegisteredDevice reg_;
  platform::ComPtr<orvex_test::PinSetFilter> pinFilter_;
};

TEST_F(VideoControl, NeedsTheInterface) {
  // Takes back what the fixture's constructor switched on. The double looks at the flag on each
  // QueryInterface, so changing it before make() is enough.
  reg_.device->offerVideoControl = false;
  const std::string text = expectError([&] { make(); }, 36,
                                       "CVideoControl::CVideoControl( CVideoCaptureDevice& op, CPin& pin ) : failed to "
                                       "retrieve interface");
  EXPECT_TRUE(carries(text, E_NOINTERFACE)) << text;
}

// Capabilities and mode hold different bits, so a getter that reads the wrong word gives the wrong
// answer: horizontal flip is on in the mode but missing from the capabilities.
TEST_F(VideoControl, CapsAndModeBitsOfTheStoredPin) {
  CVideoControl control = make();
  reg_.device->caps = VideoControlFlag_FlipVertical | VideoControlFlag_ExternalTriggerEnable;
  reg_.device->mode = VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical | VideoControlFlag_Trigger;
  EXPECT_FALSE(control.canFlipHorizontal());
  EXPECT_TRUE(control.canFlipVertical());
  EXPECT_TRUE(control.hasExternalTrigger());
  EXPECT_TRUE(control.getFlipHorizontal());
  EXPECT_TRUE(control.getFlipVertical());
  // The mode has the Trigger bit but not ExternalTriggerEnable, so the two must not be taken for
  // each other.
  EXPECT_FALSE(control.getExternalTrigger());
  // Every capability and mode query has to pass on the pin given to the constructor.
  for (IPin* pin : reg_.device->pinsSeen) EXPECT_EQ(pin, pinFilter_->pinAt(0));
}

TEST_F(VideoControl, SettingABitWritesOnlyChangesAndKeepsTheOthers) {
  CVideoControl control = make();
  // All three bits start set. The double stores each accepted mode, so every step builds on the
  // last: clearing horizontal leaves vertical and trigger enable, clearing the trigger leaves
  // vertical, clearing vertical leaves 0, and setting the trigger gives its bit alone.
  reg_.device->mode =
      VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical | VideoControlFlag_ExternalTriggerEnable;
  control.setFlipHorizontal(true);  // already set
  EXPECT_TRUE(reg_.device->modeWrites.empty());
  control.setFlipHorizontal(false);
  control.setExternalTrigger(false);
  control.setFlipVertical(false);
  control.setExternalTrigger(true);
  EXPECT_EQ(reg_.device->modeWrites,
            (std::vector<LONG>{VideoControlFlag_FlipVertical | VideoControlFlag_ExternalTriggerEnable,
                               VideoControlFlag_FlipVertical, 0, VideoControlFlag_ExternalTriggerEnable}));
}

TEST_F(VideoControl, TriggerAddsTheTriggerBit) {
  CVideoControl control = make();
  // The enable bit is already on, and the write must contain it together with the Trigger bit;
  // sending Trigger alone would switch external triggering off.
  reg_.device->mode = VideoControlFlag_ExternalTriggerEnable;
  control.trigger();
  EXPECT_EQ(reg_.device->modeWrites,
            (std::vector<LONG>{VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger}));
}

TEST_F(VideoControl, ReadAndWriteErrors) {
  CVideoControl control = make();
  reg_.device->capsResult = E_FAIL;
  // The expected texts say GetCaps for both kinds of read, so the different result code is what
  // shows that getFlipVertical asked for the mode.
  reg_.device->getModeResult = E_ACCESSDENIED;
  EXPECT_TRUE(carries(expectError([&] { control.canFlipHorizontal(); }, 47,
                                  "bool\tCVideoControl::canFlipHorizontal() : GetCaps failed"),
                      E_FAIL));
  expectError([&] { control.hasExternalTrigger(); }, 47, "bool\tCVideoControl::hasExternalTrigger() : GetCaps failed");
  EXPECT_TRUE(carries(
      expectError([&] { control.getFlipVertical(); }, 47, "bool\tCVideoControl::getFlipVertical() : GetCaps failed"),
      E_ACCESSDENIED));
  // A setter reads the mode before it changes a bit, so a failing read surfaces as number 47 and
  // no write is attempted.
  expectError([&] { control.setFlipVertical(true); }, 47,
              "bool\tCVideoControl::setFlipVertical( bool ) : GetCaps failed");
  expectError([&] { control.trigger(); }, 47, "bool\tCVideoControl::trigger() : GetCaps failed");

  // Reads work again and writes fail, which gives number 48. The mode is still 0, so setting a bit
  // to true is a real change and reaches SetMode.
  reg_.device->getModeResult = S_OK;
  reg_.device->setModeResult = E_INVALIDARG;
  EXPECT_TRUE(carries(expectError([&] { control.setExternalTrigger(true); }, 48,
                                  "bool\tCVideoControl::setExternalTrigger( bool ) : SetCaps failed"),
                      E_INVALIDARG));
  expectError([&] { control.setFlipHorizontal(true); }, 48,
              "bool\tCVideoControl::setFlipHorizontal( bool ) : SetCaps failed");
  expectError([&] { control.trigger(); }, 48, "bool\tCVideoControl::trigger() : SetCaps failed");
}

TEST_F(VideoControl, FrameRates) {
  CVideoControl control = make();
  CVideoFormat format;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_YUY2, 640, 480, format);  // from no capability list
  // Frame durations in 100 ns units, about 30, 15 and 25 frames a second. They are unsorted
  // because the list must come back in the device's order.
  reg_.device->rates = {333333, 666666, 400000};
  EXPECT_EQ(control.getAvailableFrameRates(format), (std::vector<__int64>{333333, 666666, 400000}));
  // A format that comes from no capability list has no index, so -1 is passed and the size has to
  // identify the format.
  EXPECT_EQ(reg_.device->indexSeen, -1);
  EXPECT_EQ(reg_.device->sizeSeen.cx, 640);
  EXPECT_EQ(reg_.device->sizeSeen.cy, 480);

  // With no rates the double still hands out an allocated list and a count of 0, which must give
  // an empty result and no error.
  reg_.device->rates.clear();
  EXPECT_TRUE(control.getAvailableFrameRates(format).empty());

  // The call succeeds but delivers no list; that must be reported as E_POINTER and not as an empty
  // result.
  reg_.device->rateListNull = true;
  EXPECT_TRUE(carries(expectError([&] { control.getAvailableFrameRates(format); }, 47,
                                  "CVideoControl::getAvailableFrameRates( CVideoFormat& format ) : failed"),
                      E_POINTER));
  reg_.device->rateListNull = false;
  reg_.device->rateListResult = E_FAIL;
  EXPECT_TRUE(
      carries(expectError([&] { control.getAvailableFrameRates(format); }, 47, "CVideoControl::getAvailableFrameRates"),
              E_FAIL));

  // 333667 units of 100 ns are about 29.97 frames a second.
  reg_.device->actualRate = 333667;
  EXPECT_EQ(control.getCurrentActualFrameRate(), 333667);
  reg_.device->actualRateResult = VFW_E_NOT_RUNNING;
  EXPECT_TRUE(carries(
      expectError([&] { control.getCurrentActualFrameRate(); }, 47, "CVideoControl::getCurrentFrameRate() : failed"),
      VFW_E_NOT_RUNNING));
}

TEST_F(VideoControl, CopiesOutliveTheDevice) {
  // A pointer, because the copy is made inside the block and used after it, when both the original
  // control and the device it was built from are gone.
  std::unique_ptr<CVideoControl> copy;
  {
    CVideoControl control = make();
    copy = std::make_unique<CVideoControl>(control);
  }
  // Set after the copy was made, so the answer can only come from a fresh query to the device.
  reg_.device->caps = VideoControlFlag_FlipHorizontal;
  EXPECT_TRUE(copy->canFlipHorizontal());
}

// ---- Transport ----------------------------------------------------------------------------

TEST(ExtTransport, ModeAndErrors) {
  // The transport interface is not offered, so the constructor itself must throw, with number 50.
  RegisteredDevice without;
  CVideoCaptureDevice plain = without.open();
  try {
    CExtTransportCtrl control(plain);
    // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the test go on.
    ADD_FAILURE() << "no exception";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 50u);
  }

  RegisteredDevice reg;
  reg.device->offerTransport = true;
  CVideoCaptureDevice device = reg.open();
  CExtTransportCtrl control(device);
  control.setMode(0x1FF);
  EXPECT_EQ(control.getMode(), 0x1FF);

  reg.device->putModeResult = E_FAIL;
  control.setMode(0x1FF);  // already in that mode: no error
  try {
    // A different mode while put_Mode fails. The double keeps 0x1FF in that case, so the requested
    // mode is not reached and number 51 is due.
    control.setMode(0x200);
    ADD_FAILURE() << "no exception";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 51u);
  }
  // The double still writes the mode to the output here, so the error has to come from the result
  // code, with number 52.
  reg.device->getTransportResult = E_FAIL;
  try {
    control.getMode();
    ADD_FAILURE() << "no exception";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 52u);
  }
}

}  // namespace
