// SPDX-License-Identifier: LGPL-2.1-or-later
// The capture device classes end to end on virtual camera devices built from descriptions.
#include "CaptureSupport.h"

namespace {

using namespace capture_test;
using namespace Orvex;

TEST(VirtualCameraDevice, IdentityFromTheDriverSets) {
  // The text begins with a comma because it is a run of further members added to a device
  // description that already has some.
  VirtualDevice camera(R"(,"serialNumber":3735928559,
      "deviceInfo":{"value100":-7,"text100":"Model 7","value101":9000000000,"text101":"FW 1.2"})");
  CVideoCaptureDevice device(camera.info());
  // 3735928559 is above 2147483647, the largest signed 32-bit value, so the number must stay
  // unsigned all the way from the description.
  EXPECT_EQ(device.getSerialNumber(), 3735928559ul);
  sPentavoVidCapDevInfo info;
  ASSERT_TRUE(device.getPentavoDeviceInfo(info));
  EXPECT_EQ(info.value100, -7);
  EXPECT_EQ(info.text100, L"Model 7");
  // 9000000000 does not fit into 32 bits, so this field has to be carried in 64.
  EXPECT_EQ(info.value101, 9000000000LL);
  EXPECT_EQ(info.text101, L"FW 1.2");
}

TEST(VirtualCameraDevice, PropertiesReadAndWriteTheDevice) {
  VirtualDevice camera(R"(,
      "videoProcAmp":{"Gain":{"min":0,"max":100,"step":2,"default":40,"auto":true},
                      "Brightness":{"min":-64,"max":64,"default":0}},
      "cameraControl":{"Exposure":{"min":-13,"max":-1,"default":-6}})");
  CVideoCaptureDevice device(camera.info());
  auto list = device.getProperties();
  std::vector<std::string> names;
  for (const auto& p : *list) names.push_back(p->getPropertyName());
  // The description names Gain first, yet the list has Brightness first, so the order is not that
  // of the description. The test stops on a mismatch since the positions 0 to 2 are used below.
  ASSERT_EQ(names,
            (std::vector<std::string>{"VideoProcAmp_Brightness", "VideoProcAmp_Gain", "CameraControl_Exposure"}));

  CPropertyBase& brightness = *(*list)[0];
  EXPECT_EQ(brightness.getMinVal(), -64);
  EXPECT_EQ(brightness.getMaxVal(), 64);
  // 12 is inside -64 to 64 and is read back as written. 65, one past the maximum, is refused by
  // the device, and the error then carries the system's own text too.
  brightness.setValue(12);
  EXPECT_EQ(brightness.getValue(), 12);
  const std::string text =
      expectError([&] { brightness.setValue(65); }, 46, "CVideoProcAmpPropertyItem::setValue( long ) : failed");
  EXPECT_TRUE(carriesComText(text));

  CPropertyBase& gain = *(*list)[1];
  // 10 fits both the range and the step of 2. Going back to automatic drops it again: the value
  // read afterwards is 40, the default.
  gain.setManual(10);
  EXPECT_FALSE(gain.isAutomatic());
  gain.setAutomatic();
  EXPECT_TRUE(gain.isAutomatic());
  EXPECT_EQ(gain.getValue(), 40);

  CPropertyBase& exposure = *(*list)[2];
  EXPECT_EQ(exposure.getCategoryID(), CPropertyBase::eCameraControl);
  // Without an argument the property turns manual with no new value given, and -6, the default, is
  // what it reads.
  exposure.setManual();
  EXPECT_EQ(exposure.getValue(), -6);
}

TEST(VirtualCameraDevice, VideoControlOfTheCapturePin) {
  // Names one flip alone, so the vertical one must be reported as unavailable although the control
  // itself exists.
  VirtualDevice camera(R"(,"videoControl":["FlipHorizontal"])");
  CVideoCaptureDevice device(camera.info());
  ASSERT_TRUE(device.hasVideoControl());
  smart_ptr<CVideoControl> control = device.getVideoControl(PIN_CATEGORY_CAPTURE);
  EXPECT_TRUE(control->canFlipHorizontal());
  EXPECT_FALSE(control->canFlipVertical());
  control->setFlipHorizontal(true);
  EXPECT_TRUE(control->getFlipHorizontal());
  control->setFlipHorizontal(false);
  EXPECT_FALSE(control->getFlipHorizontal());

  smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
  const CVideoFormat current(pin->getVideoFormat(), 0);                                 // the camera's only capability
  // Frame intervals are counted in units of 100 ns: 10000000 / 333333 is about 30 per second.
  EXPECT_EQ(control->getAvailableFrameRates(current), (std::vector<__int64>{333333}));  // 30 fps
}

TEST(VirtualCameraDevice, NormAndTransport) {
  // The available norms are a bit mask: 17 is 1 (NTSC_M) plus 16 (PAL_B), and the current one is
  // 1. SECAM_L is not in the mask, so setting it fails with error 35.
  VirtualDevice camera(R"(,"analogVideoDecoder":{"available":17,"current":1},"transport":{"modes":[100,101]})");
  CVideoCaptureDevice device(camera.info());
  ASSERT_TRUE(device.hasVideoNorm());
  EXPECT_EQ(device.getAvailableVideoNorms(), AnalogVideo_NTSC_M | AnalogVideo_PAL_B);
  EXPECT_EQ(device.getVideoNorm(), AnalogVideo_NTSC_M);
  device.setVideoNorm(AnalogVideo_PAL_B);
  EXPECT_EQ(device.getVideoNorm(), AnalogVideo_PAL_B);
  expectError([&] { device.setVideoNorm(AnalogVideo_SECAM_L); }, 35, "void CVideoCaptureDevice::setVideoNorm");

  CExtTransportCtrl transport(device);
  // The mode before any change is 100, the first of the two listed.
  EXPECT_EQ(transport.getMode(), 100);
  transport.setMode(101);
  EXPECT_EQ(transport.getMode(), 101);
}

TEST(VirtualCameraDevice, CrossbarFoundByMedium) {
  VirtualDevice camera(R"(,"crossbar":{"inputs":["Video_Composite","Video_SVideo","Audio_Line"],
                                        "outputs":["Video_VideoDecoder","Audio_AudioDecoder"]})");
  // A device without a crossbar next to one that has it: the search must not hand the first
  // camera's crossbar to this one.
  VirtualDevice plain;
  CVideoCaptureDevice device(camera.info());
  EXPECT_FALSE(CVideoCaptureDevice(plain.info()).hasCrossbar());
  ASSERT_TRUE(device.hasCrossbar());

  CCrossbar crossbar = device.getCrossbar();
  EXPECT_TRUE(crossbar.isValid());
  EXPECT_FALSE(crossbar.isFilterGraphMember());
  EXPECT_EQ(crossbar.getInputChannelCount(), 3u);
  EXPECT_EQ(crossbar.getOutputChannelType(1), PhysConn_Audio_AudioDecoder);
  // With the input alone given, the output is found by kind: input 1 is S-Video and goes to the
  // video decoder.
  crossbar.setRoute(1);
  EXPECT_EQ(crossbar.getRoute(PhysConn_Video_VideoDecoder), 1u);
  // Input 2 is an audio line, so it goes to the audio decoder, output 1. 1u asks by output index,
  // where the call before asked by connector type.
  crossbar.setRoute(2);
  EXPECT_EQ(crossbar.getRoute(1u), 2u);

  // In a graph the candidate is tried out on the device's analogue input (connected, then
  // disconnected and removed again): it passes, and nothing of the trial stays behind.
  CFilterGraph graph;
  graph.addFilter(device);
  CCrossbar tried = device.getCrossbar();
  EXPECT_TRUE(tried.isValid());
  EXPECT_FALSE(tried.isFilterGraphMember());
  // The device is the sole filter left, so the crossbar tried in the graph has been taken out
  // again.
  EXPECT_EQ(graph.getFilterList()->size(), 1u);
  EXPECT_FALSE(device.getInputPin(0)->isConnected());
}

}  // namespace
