// SPDX-License-Identifier: LGPL-2.1-or-later
// CCrossbar on a scripted crossbar, and the crossbar search's early failures.
#include "CaptureSupport.h"
#include "DeviceDoubles.h"

#include <set>

namespace {

using namespace capture_test;
using namespace Orvex;

// Stands in for the hardware: the test fills the lists, and an index into them is the pin number.
// The two result members make the matching query fail from the moment they are set, also for a
// CCrossbar that already exists.
class ScriptedCrossbar final : public platform::ComExtend<platform::BaseFilter, IAMCrossbar> {
 public:
  ScriptedCrossbar() : ComExtend(GUID_NULL) {}
  std::vector<LONG> inputs, outputs;        // connector types
  // Needs one entry per output, because Route and get_IsRoutedTo use at(), which throws when the
  // entry is missing.
  std::vector<LONG> routedTo;               // per output; -1 nowhere
  std::set<std::pair<LONG, LONG>> refused;  // (out, in)
  std::vector<std::pair<LONG, LONG>> routeCalls;
  HRESULT countsResult = S_OK, routedResult = S_OK;

  HRESULT get_PinCounts(LONG* out, LONG* in) override {
    // On failure both counts are left unwritten, so the caller cannot rely on what the variables
    // hold.
    if (FAILED(countsResult)) return countsResult;
    *out = static_cast<LONG>(outputs.size());
    *in = static_cast<LONG>(inputs.size());
    return S_OK;
  }
  HRESULT CanRoute(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Route(LONG out, LONG in) override {
    // Recorded before the refusal check, so the list shows every attempt and not just the routes
    // that were made.
    routeCalls.emplace_back(out, in);
    // Pairs are (out, in) as in the interface, the reverse of CCrossbar::setRoute, which takes the
    // input first.
    if (refused.count({out, in}) != 0) return VFW_E_NO_ACCEPTABLE_TYPES;
    routedTo.at(out) = in;
    return S_OK;
  }
  HRESULT get_IsRoutedTo(LONG out, LONG* in) override {
    if (FAILED(routedResult)) return routedResult;
    *in = routedTo.at(out);
    return S_OK;
  }
  HRESULT get_CrossbarPinInfo(BOOL input, LONG index, LONG* related, LONG* type) override {
    const auto& list = input ? inputs : outputs;
    // An index outside the chosen list gives E_INVALIDARG; the tests look for its text in the
    // exceptions of CCrossbar.
    if (index < 0 || index >= static_cast<LONG>(list.size())) return E_INVALIDARG;
    *related = -1;
    *type = list[index];
    return S_OK;
  }
};

// Reaches the protected constructor that getCrossbar uses.
struct TestCrossbar : CCrossbar {
  explicit TestCrossbar(IBaseFilter* filter) : CCrossbar(smart_com<IBaseFilter>(filter)) {}
  using CCrossbar::testPinRange;
};

class Crossbar : public ::testing::Test {
 protected:
  Crossbar() : xbar_(platform::makeComObject<ScriptedCrossbar>()) {
    xbar_->inputs = {PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Audio_Line};
    xbar_->outputs = {PhysConn_Audio_AudioDecoder, PhysConn_Video_VideoDecoder, PhysConn_Video_VideoDecoder};
    // Output 0 is the audio decoder and outputs 1 and 2 are video decoders. At the start only
    // output 1 is fed, from input 0, the tuner.
    xbar_->routedTo = {-1, 0, -1};
  }
  platform::ComPtr<ScriptedCrossbar> xbar_;
};

TEST_F(Crossbar, CountsTypesAndValidity) {
  TestCrossbar xbar(xbar_.get());
  EXPECT_TRUE(xbar.isValid());
  EXPECT_EQ(xbar.getInputChannelCount(), 3u);
  EXPECT_EQ(xbar.getOutputChannelCount(), 3u);
  EXPECT_EQ(xbar.getInputChannelType(1), PhysConn_Video_Composite);
  EXPECT_EQ(xbar.getOutputChannelType(0), PhysConn_Audio_AudioDecoder);
  // Three inputs have the indices 0 to 2, so 3 is the first one out of range. The type query does
  // no check of its own here: the error text is that of the crossbar's answer.
  EXPECT_TRUE(carries(expectError([&] { xbar.getInputChannelType(3); }, 39,
                                  "PhysicalConnectorType\tCCrossbar::getInputChannelType( unsigned int pin ) : could "
                                  "not retrieve value"),
                      E_INVALIDARG));
  expectError([&] { xbar.getOutputChannelType(9); }, 39,
              "PhysicalConnectorType\tCCrossbar::getOutputChannelType( unsigned int pin ) : could not retrieve value");
  xbar_->countsResult = E_FAIL;
  EXPECT_EQ(xbar.getInputChannelCount(), 0xFFFFFFFFu);  // all ones: no channel at all
  EXPECT_EQ(xbar.getOutputChannelCount(), 0xFFFFFFFFu);
  // An all-ones count compares as -1: no channel at all.
  expectError([&] { xbar.testPinRange(0, -1); }, 39,
              "PhysicalConnectorType\tCCrossbar::testPinRange( int ) : input pin number out of range");
  // Both indices are out of range now, and the message names the input, so the input is checked
  // first.
  expectError([&] { xbar.setRoute(0, 0); }, 39, "PhysicalConnectorType\tCCrossbar::testPinRange( int ) : input pin");
  xbar.setRoute(0);  // no output to try
  EXPECT_TRUE(xbar_->routeCalls.empty());
}

TEST_F(Crossbar, NeedsTheInterface) {
  // This device is a filter but no crossbar, so the constructor must throw and leave no
  // half-usable object.
  RegisteredDevice plain;
  const std::string text =
      expectError([&] { TestCrossbar xbar(plain.device.get()); }, 38,
                  "CCrossbar::CCrossbar( smart_com<IBaseFilter> ) : could not retrieve IAMCrossbar");
  EXPECT_TRUE(carries(text, E_NOINTERFACE)) << text;
}

TEST_F(Crossbar, SetRouteChecksTheRangeFirst) {
  TestCrossbar xbar(xbar_.get());
  // Input 1 to output 2, which reaches the crossbar as Route(2, 1); reading output 2 back gives 1.
  xbar.setRoute(1, 2);
  EXPECT_EQ(xbar.getRoute(2), 1u);
  std::string text = expectError([&] { xbar.setRoute(0, 3); }, 39,
                                 "PhysicalConnectorType\tCCrossbar::testPinRange( int ) : output pin number out of "
                                 "range");
  EXPECT_FALSE(carriesComText(text));
  expectError([&] { xbar.setRoute(3, 0); }, 39,
              "PhysicalConnectorType\tCCrossbar::testPinRange( int ) : input pin number out of range");
  EXPECT_EQ(xbar_->routeCalls.size(), 1u);  // no Route for the rejected indices

  // Output 1 refuses input 0. Both indices are in range, so this time the call reaches Route and
  // the crossbar's own result ends up in the message.
  xbar_->refused.insert({1, 0});
  text = expectError([&] { xbar.setRoute(0, 1); }, 37,
                     "void\tCCrossbar::setRoute( unsigned int in, unsigned int out ) : could not route in to out");
  EXPECT_TRUE(carries(text, VFW_E_NO_ACCEPTABLE_TYPES)) << text;
}

TEST_F(Crossbar, SetRouteToTheFirstFittingOutput) {
  TestCrossbar xbar(xbar_.get());
  xbar_->refused.insert({1, 1});  // the first video output refuses: the next is tried
  xbar.setRoute(1);
  // Input 1 is a video input, so the audio decoder at output 0 is passed over without a Route
  // call. Output 1 refuses, output 2 accepts, and the search ends there.
  EXPECT_EQ(xbar_->routeCalls, (std::vector<std::pair<LONG, LONG>>{{1, 1}, {2, 1}}));
  EXPECT_EQ(xbar.getRoute(2), 1u);

  xbar_->outputs = {PhysConn_Video_VideoDecoder, PhysConn_Video_VideoDecoder, PhysConn_Video_VideoDecoder};
  xbar_->routeCalls.clear();
  // Finding no fitting output is not an error: the call returns without routing and without
  // throwing.
  xbar.setRoute(2);  // audio input, video outputs only: nothing
  EXPECT_TRUE(xbar_->routeCalls.empty());
}

TEST_F(Crossbar, GetRoute) {
  TestCrossbar xbar(xbar_.get());
  // An output routed nowhere reports -1, which comes back as all ones. It is let through, while
  // other inputs outside the range throw.
  EXPECT_EQ(xbar.getRoute(0), 0xFFFFFFFFu);                   // routed nowhere
  // An enumerator picks the overload that searches by type. Output 1 is the first video decoder
  // and is fed from input 0, hence 0.
  EXPECT_EQ(xbar.getRoute(PhysConn_Video_VideoDecoder), 0u);  // first output of that type
  expectError([&] { xbar.getRoute(PhysConn_Video_SVideo); }, 39,
              "unsigned int\tCCrossbar::getRoute( PhysicalConnectorType out_type ) : pin for out_type not found");
  expectError([&] { xbar.getRoute(3u); }, 39, "PhysicalConnectorType\tCCrossbar::testPinRange( int ) : output pin");
  // With three inputs, 7 cannot be a real source, so the answer is refused instead of being handed
  // on.
  xbar_->routedTo[2] = 7;  // the reported input is range-checked too
  expectError([&] { xbar.getRoute(2u); }, 39, "PhysicalConnectorType\tCCrossbar::testPinRange( int ) : input pin");
  xbar_->routedResult = E_FAIL;
  EXPECT_TRUE(carries(expectError([&] { xbar.getRoute(1u); }, 39,
                                  "unsigned int\tCCrossbar::getRoute( unsigned int out ) : could not retrieve value"),
                      E_FAIL));

  // Many outputs and few inputs: every output is looked at.
  xbar_->inputs = {PhysConn_Video_Tuner};
  xbar_->outputs.assign(6, PhysConn_Video_VideoDecoder);
  // The only S-Video output is the last of six while there is a single input. A search bounded by
  // the input count would stop after output 0 and miss it.
  xbar_->outputs[5] = PhysConn_Video_SVideo;
  xbar_->routedTo.assign(6, -1);
  xbar_->routedTo[5] = 0;
  // Undoes the failure set above; otherwise the lookup would find the output but fail to read its
  // route.
  xbar_->routedResult = S_OK;
  EXPECT_EQ(xbar.getRoute(PhysConn_Video_SVideo), 0u);

  // The copy talks to the same scripted crossbar and so sees the six outputs assigned after the
  // original was built.
  TestCrossbar copy(xbar);
  EXPECT_EQ(copy.getOutputChannelCount(), 6u);
}

TEST(CrossbarSearch, DeviceWithoutInputPins) {
  RegisteredDevice reg;
  CVideoCaptureDevice device = reg.open();
  EXPECT_FALSE(device.hasCrossbar());
  const std::string text = expectError([&] { device.getCrossbar(); }, 32,
                                       "CVideoCaptureDevice::getCrossbar() : no input pins on the device");
  // No platform call failed here, there was just nothing to search, so the message carries no
  // platform text.
  EXPECT_FALSE(carriesComText(text));
}

TEST(CrossbarSearch, InputPinWithoutMedium) {
  // With an input pin present the search gets one step further and fails at the pin's medium. That
  // is a failed platform query, so this message does carry a result text.
  std::vector<orvex_test::PinPlan> pins{orvex_test::inputPin(L"Analog In"), orvex_test::outputPin(L"Capture")};
  orvex_test::FilterRegistration reg(CLSID_VideoInputDeviceCategory, orvex_test::uniqueGuid(), L"Analog Device", 0, {},
                                     orvex_test::factoryOf<orvex_test::PinSetFilter>(pins, GUID_NULL));
  auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
  CVideoCaptureDeviceInfo info;
  for (const auto& d : *devices)
    if (d.getDisplayName() == reg.displayName()) info = d;
  CVideoCaptureDevice device(info);
  EXPECT_FALSE(device.hasCrossbar());
  const std::string text = expectError([&] { device.getCrossbar(); }, 32,
                                       "CVideoCaptureDevice::getCrossbar() : pin medium could not be retrieved");
  EXPECT_TRUE(carries(text, E_NOINTERFACE)) << text;
}

}  // namespace
