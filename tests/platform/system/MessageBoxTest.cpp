// SPDX-License-Identifier: LGPL-2.1-or-later
// Message boxes: the default sink and an installed one.
#include "TestSupport.h"

#include <platform/system.h>

#include <gtest/gtest.h>

namespace {

using orvex_test::ChannelCapture;
using orvex_test::ChannelSettings;

TEST(MessageBox, DefaultWritesToChannelAndStderrAndAnswersOk) {
  // With the channel's output discarded, whatever reaches stderr below was written by the message
  // box itself.
  ChannelSettings settings(std::nullopt, std::nullopt);
  struct Case {
    UINT type;
    const wchar_t* expectedLine;
  };
  // MB_ICONWARNING (0x30) contains the bits of MB_ICONERROR (0x10) and must stay a warning.
  const Case cases[] = {
      {MB_OK | MB_ICONERROR, L"orvex[message] error: Capture: device lost\n"},
      {MB_YESNO | MB_ICONWARNING, L"orvex[message] warning: Capture: device lost\n"},
      {MB_ICONINFORMATION, L"orvex[message] warning: Capture: device lost\n"},
      {MB_ICONQUESTION, L"orvex[message] warning: Capture: device lost\n"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the text compared below holds the line of one box only.
    ChannelCapture capture;
    testing::internal::CaptureStderr();
    // The default answer is IDOK even for MB_YESNO, a box that would show no OK button, so callers
    // cannot count on getting IDYES or IDNO.
    EXPECT_EQ(MessageBoxW(nullptr, L"device lost", L"Capture", c.type), IDOK);
    // The stderr line has only caption and text; the level prefix belongs to the channel line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Capture: device lost\n");
    EXPECT_EQ(capture.text(), c.expectedLine) << "type 0x" << std::hex << c.type;
  }
}

TEST(MessageBox, InstalledSinkDecidesAndCanBeRemoved) {
  ChannelSettings settings(std::nullopt, std::nullopt);
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  // The sink writes to locals by reference, so it has to be removed before this test returns.
  platform::MessageSink previous = platform::setMessageSink([&](const std::wstring& t, const std::wstring& c, UINT ty) {
    text = t;
    caption = c;
    type = ty;
    return IDNO;
  });
  EXPECT_FALSE(previous) << "no sink is installed at first";
  {
    ChannelCapture capture;
    testing::internal::CaptureStderr();
    // The narrow call reaches the same sink with its strings widened, and the sink's IDNO becomes
    // the return value.
    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Save", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an installed sink replaces the default";
    EXPECT_EQ(capture.text(), L"");
  }
  EXPECT_EQ(text, L"Overwrite?");
  EXPECT_EQ(caption, L"Save");
  EXPECT_EQ(type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));

  // Passing null brings the default back and hands over the installed sink, which stays callable.
  platform::MessageSink mine = platform::setMessageSink(nullptr);
  ASSERT_TRUE(mine);
  // This call overwrites `text`, `caption` and `type`, so their checks have to come before it.
  EXPECT_EQ(mine(L"a", L"b", MB_OK), IDNO) << "the previous sink is handed back";
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, L"back to default", L"Info", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info: back to default\n");
}

}  // namespace
