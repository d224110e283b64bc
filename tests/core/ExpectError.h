// SPDX-License-Identifier: LGPL-2.1-or-later
// The check of the library's error reports shared by the core tests: which error was thrown
// and how its message begins.
#pragma once

#include <Orvex/Orvex.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace core_test {

// Runs `action`, which must throw COrvexException with `id`; its message must begin with
// `prefix`. Returns the message.
inline std::string expectError(const std::function<void()>& action, unsigned int id, const std::string& prefix) {
  try {
    action();
  } catch (const Orvex::COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), id) << e.what();
    const std::string text = e.what();
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    return text;
  }
  ADD_FAILURE() << "no COrvexException (expected error " << id << ")";
  return {};
}

}  // namespace core_test
