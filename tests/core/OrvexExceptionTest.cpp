// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <platform/hresult.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Orvex::COrvexException;

// Pins the exact texts and ids that the exception's constructors produce, and checks that copying,
// wide-stream output and catching as std::exception keep them. The composed forms join the
// message, the platform's text for a failing result code, and the file and line, each part on a
// line of its own.
TEST(OrvexException, IdOnlyForm) {
  COrvexException e(7);
  EXPECT_STREQ(e.what(), "No desc av");
  EXPECT_EQ(e.getErrorID(), 7u);
}

TEST(OrvexException, MessageOnlyFormsKeepTextAndSetNoId) {
  COrvexException plain("just this");
  EXPECT_STREQ(plain.what(), "just this");
  EXPECT_EQ(plain.getErrorID(), 0u);
  COrvexException empty;
  EXPECT_STREQ(empty.what(), "");
  COrvexException withFile("failed to call PropertyPage", "core/Orvex/utils.cpp", 42);
  EXPECT_STREQ(withFile.what(), "failed to call PropertyPage\nIn file : core/Orvex/utils.cpp at line : 42");
  EXPECT_EQ(withFile.getErrorID(), 0u);
}

TEST(OrvexException, ComposedMessageWithResultCode) {
  // The arguments are message, result code, id, file and line. E_FAIL contributes the middle line
  // of the text.
  COrvexException failing("x", E_FAIL, 16, "f", 12);
  EXPECT_EQ(std::string(failing.what()),
            "x\nCOM Error Message : " + Orvex::getCOMMessage(E_FAIL) + "\nIn file : f at line : 12");
  EXPECT_EQ(failing.getErrorID(), 16u);

  // Success and warning codes add no platform text.
  COrvexException success("x", S_FALSE, 16, "f", 12);
  EXPECT_STREQ(success.what(), "x\nIn file : f at line : 12");
  COrvexException withId("y", 26, "g", 3);
  EXPECT_STREQ(withId.what(), "y\nIn file : g at line : 3");
  EXPECT_EQ(withId.getErrorID(), 26u);
}

TEST(OrvexException, CopyAndAssignCarryTextAndId) {
  COrvexException original("x", E_POINTER, 30, "f", 1);
  COrvexException copy(original);
  EXPECT_STREQ(copy.what(), original.what());
  EXPECT_EQ(copy.getErrorID(), 30u);
  // Starts with a different id and text, so the assignment has to replace both.
  COrvexException assigned(5);
  assigned = original;
  EXPECT_STREQ(assigned.what(), original.what());
  EXPECT_EQ(assigned.getErrorID(), 30u);
}

TEST(OrvexException, WideStreamGetsExactlyWhat) {
  COrvexException e("Kamera x", E_FAIL, 4, "f", 9);
  std::wostringstream os;
  Orvex::operator<<(os, e);
  EXPECT_EQ(os.str(), Orvex::strStringToWChar(e.what()));
}

TEST(OrvexException, CaughtAsStdException) {
  try {
    throw COrvexException("thrown", 21, "f", 1);
  } catch (const std::exception& e) {
    // The handler holds a reference to the base class, so the object is not sliced and the virtual
    // what() still gives the composed text.
    EXPECT_STREQ(e.what(), "thrown\nIn file : f at line : 1");
  }
}

}  // namespace
