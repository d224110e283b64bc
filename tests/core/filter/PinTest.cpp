// SPDX-License-Identifier: LGPL-2.1-or-later
// CPin: identity, peers, category, current format and stream control.
#include "Fixtures.h"

namespace filter_test {
namespace {

// Checks CPin on pins of test filters, which are described either by a list of PinPlan entries or
// by ConfigSourceSettings. Each test builds the COM object, wraps its pin in a CPin and compares
// what comes back, or hands a failing call to expectError with the error number and text. Pins
// made from plans have no stream configuration, so their format can come from a connection;
// ConfigSource pins answer format and stream control calls themselves. carriesComText then tells
// errors that carry COM text from those CPin raises without it.
platform::ComPtr<ConfigSource> source(ConfigSourceSettings settings) {
  return platform::makeComObject<ConfigSource>(std::move(settings));
}

TEST(CPinIdentity, NameIsThePinIdentifierNotItsDisplayName) {
  auto object = platform::makeComObject<PinSetFilter>(
      std::vector<PinPlan>{inputPin(L"Pin", L"In0"), inputPin(L"Pin", L"In1"), outputPin(L"Out")});
  CPin first(pinOf(object->pinAt(0)));
  CPin second(pinOf(object->pinAt(1)));
  // Both pins are planned with L"Pin" as their first name, so only the second name, In0 or In1,
  // can tell them apart here.
  EXPECT_EQ(first.getName(), L"In0");
  EXPECT_EQ(second.getName(), L"In1");
  EXPECT_EQ(first.getDirection(), PINDIR_INPUT);
  EXPECT_EQ(CPin(pinOf(object->pinAt(2))).getDirection(), PINDIR_OUTPUT);
  EXPECT_FALSE(first == second);
  // Equality follows the wrapped pin, not the CPin object: a copy equals its source, while two
  // pins of one filter differ.
  EXPECT_TRUE(CPin(first) == first);
  EXPECT_EQ(first.getFilter()->get().get(), static_cast<IBaseFilter*>(object.get()));
  // Wrapping a null pointer does not throw. The CPin exists and reports its state through isValid.
  EXPECT_FALSE(CPin(smart_com<IPin>()).isValid());
}

TEST(CPinCategory, ReadFromThePropertySetOrError7) {
  PinPlan captured = outputPin(L"Capture");
  captured.properties.category = PIN_CATEGORY_CAPTURE;
  PinPlan mediumOnly = outputPin(L"Medium");
  // A medium without a category gives a pin that has the property set but cannot answer the
  // category question.
  mediumOnly.properties.medium = REGPINMEDIUM{uniqueGuid(), 0, 0};
  auto object = platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{captured, mediumOnly, outputPin(L"Plain")});

  CPin withCategory(pinOf(object->pinAt(0)));
  EXPECT_TRUE(withCategory.hasCategory());
  EXPECT_EQ(withCategory.getCategory(), PIN_CATEGORY_CAPTURE);

  CPin withoutCategory(pinOf(object->pinAt(1)));
  // So a true result from hasCategory does not promise that getCategory succeeds: this pin still
  // raises error 7, the same as the plain pin for which hasCategory is false.
  EXPECT_TRUE(withoutCategory.hasCategory());  // the set is there; the category is not read
  std::string text =
      expectError([&] { withoutCategory.getCategory(); }, 7, "CPin::getCategory() : pin has no category");
  EXPECT_TRUE(carriesComText(text));

  CPin plain(pinOf(object->pinAt(2)));
  EXPECT_FALSE(plain.hasCategory());
  text = expectError([&] { plain.getCategory(); }, 7, "CPin::getCategory() : pin has no category");
  EXPECT_TRUE(carriesComText(text));
  EXPECT_NE(text.find("core/Orvex/Pin.cpp"), std::string::npos);
}

TEST(CPinFormat, WithoutStreamConfigTheConnectionTypeIsTheFormat) {
  auto sourceObject = platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{outputPin(L"Out")});
  auto sinkObject = platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{inputPin(L"In")});
  CPin out(pinOf(sourceObject->pinAt(0)));
  CPin in(pinOf(sinkObject->pinAt(0)));
  EXPECT_FALSE(out.hasStreamConfig());

  // Neither source of a format exists yet: the pin has no stream configuration and no connection
  // whose type could be read.
  std::string text =
      expectError([&] { out.getVideoFormat(); }, 9, "CPin::getVideoFormat() : failed to retrieve current format");
  EXPECT_TRUE(carriesComText(text));
  Orvex::CVideoFormat any;
  Orvex::CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, 64, 48, any);
  // Error 11 means the pin has no way to take a format at all, whichever one is passed. Error 10,
  // tested further down, means that the pin refused this particular format.
  expectError([&] { out.setVideoFormat(any); }, 11,
              "CPin::setVideoFormat( const CVideoFormat& item ) : pin does not support setting a format while "
              "connected or unconnected. Try to pass the format when connecting");
  expectError([&] { out.getConnectedPin(); }, 8, "CPin::getConnectedPin() : failed to retrieve pin");
  // connect works through the filter graph, and neither filter is in one yet, so the error
  // surfaces from CFilter::getFilterGraph.
  expectError([&] { out.connect(in); }, 17, "CFilter::getFilterGraph() const");

  Orvex::CFilter src(filterOf(sourceObject), L"src");
  Orvex::CFilter dst(filterOf(sinkObject), L"dst");
  Orvex::CFilterGraph graph;
  graph.addFilter(src);
  graph.addFilter(dst);
  out.connectDirect(in);
  EXPECT_TRUE(out.isConnected());
  EXPECT_TRUE(*out.getConnectedPin() == in);
  // The connection was made from the output side, yet the input pin reports the same connection
  // type.
  Orvex::CVideoFormat current = in.getVideoFormat();
  EXPECT_EQ(current.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(current.getSize().cx, 320);
  // A format read from the connection carries the capability index -1.
  EXPECT_EQ(current.getCapabilityIndex(), -1);
  // Disconnecting from the output side frees the peer as well, which is why the input pin is the
  // one checked.
  out.disconnect();
  EXPECT_FALSE(in.isConnected());
}

TEST(CPinFormat, WithStreamConfigGetAndSetGoToThePin) {
  ConfigSourceSettings settings;
  // With 640x480 as the sole accepted size, the 320x240 format below fails with error 10 and the
  // 640x480 one goes through.
  settings.acceptedSizes = {{640, 480}};
  auto object = source(settings);
  CPin pin(pinOf(object->out()));
  ASSERT_TRUE(pin.hasStreamConfig());
  // The pin has the interface but was given no initial format, so error 9 covers this case as well
  // as the unconnected pin without the interface.
  std::string text =
      expectError([&] { pin.getVideoFormat(); }, 9, "CPin::getVideoFormat() : failed to retrieve current format");
  EXPECT_TRUE(carriesComText(text));

  Orvex::CVideoFormat wanted;
  Orvex::CVideoFormat::createVideoFormat(MEDIASUBTYPE_YUY2, 320, 240, wanted);
  text = expectError([&] { pin.setVideoFormat(wanted); }, 10,
                     "CPin::setVideoFormat( const CVideoFormat& item ) : failed to set new format");
  EXPECT_TRUE(carriesComText(text));
  Orvex::CVideoFormat::createVideoFormat(MEDIASUBTYPE_YUY2, 640, 480, wanted);
  pin.setVideoFormat(wanted);
  EXPECT_TRUE(pin.getVideoFormat() == wanted);

  ConfigSourceSettings audio;
  audio.initialFormat = audioType();
  auto audioObject = source(std::move(audio));
  CPin audioPin(pinOf(audioObject->out()));
  // Here a media type is retrieved and then rejected for its major type. No COM call failed, so
  // the text carries no COM message, unlike error 9.
  text = expectError([&] { audioPin.getVideoFormat(); }, 12,
                     "CPin::getVideoFormat() const : the pin retured a MediaType with a unsupported majortype (e.g. "
                     "MEDIATYPE_Audio).");
  EXPECT_FALSE(carriesComText(text));
}

TEST(CPinStreamControl, Error13NamesStreamConfigWhenThePinHasNoControl) {
  auto object = source(ConfigSourceSettings{});
  CPin pin(pinOf(object->out()));
  AM_STREAM_INFO info{};
  // Each call is paired with the signature its message must start with, which also keeps the two
  // stopAt overloads apart.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"CPin::startAt( REFERENCE_TIME, DWORD )", [&] { pin.startAt(10, 1); }},
      {"CPin::stopAt( REFERENCE_TIME, DWORD )", [&] { pin.stopAt(10, 1); }},
      {"CPin::stopAt( REFERENCE_TIME, bool, DWORD )", [&] { pin.stopAt(10, true, 1); }},
      {"CPin::getStreamControlInfo( AM_STREAM_INFO& )", [&] { pin.getStreamControlInfo(info); }},
  };
  for (const auto& [operation, call] : calls) {
    const std::string text =
        expectError(call, 13, std::string(operation) + " : IAMStreamConfig interface unsupported by this pin");
    EXPECT_FALSE(carriesComText(text));
  }

  ConfigSourceSettings failing;
  failing.streamControl = true;
  // The control interface is present but its calls return E_FAIL, so the error is 14 instead of 13
  // and the COM text is included.
  failing.streamControlResult = E_FAIL;
  auto failingObject = source(std::move(failing));
  CPin failingPin(pinOf(failingObject->out()));
  const std::pair<const char*, std::function<void()>> failingCalls[] = {
      {"CPin::startAt( REFERENCE_TIME, DWORD )", [&] { failingPin.startAt(10, 1); }},
      {"CPin::stopAt( REFERENCE_TIME, DWORD )", [&] { failingPin.stopAt(10, 1); }},
      {"CPin::stopAt( REFERENCE_TIME, bool, DWORD )", [&] { failingPin.stopAt(10, true, 1); }},
      {"CPin::getStreamControlInfo( AM_STREAM_INFO& )", [&] { failingPin.getStreamControlInfo(info); }},
  };
  for (const auto& [operation, call] : failingCalls) {
    const std::string text = expectError(call, 14, std::string(operation) + " : failed");
    EXPECT_TRUE(carriesComText(text));
  }
}

TEST(CPinStreamControl, TimesAndCookiesReachThePin) {
  ConfigSourceSettings settings;
  settings.streamControl = true;
  auto object = source(std::move(settings));
  CPin pin(pinOf(object->out()));
  // Times are in units of 100 ns: 5000000 is 0.5 s and 9000000 is 0.9 s. Start and stop use
  // different cookies so that a mix-up would show.
  pin.startAt(5000000, 7);
  pin.stopAt(9000000, true, 8);
  AM_STREAM_INFO info{};
  // The call fills the caller's structure and returns a reference to that same object, not to a
  // copy.
  EXPECT_EQ(&pin.getStreamControlInfo(info), &info);
  EXPECT_EQ(info.tStart, 5000000);
  EXPECT_EQ(info.tStop, 9000000);
  EXPECT_EQ(info.dwStartCookie, 7u);
  EXPECT_EQ(info.dwStopCookie, 8u);
  // The bool passed to stopAt comes back as this flag.
  EXPECT_TRUE(info.dwFlags & AM_STREAM_INFO_STOP_SEND_EXTRA);
}

}  // namespace
}  // namespace filter_test
