// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the filter tests: wrapping test doubles in library objects and checking errors.
#pragma once

#include "Registrations.h"
#include "TestFilters.h"

#include <Orvex/Orvex.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace filter_test {

using namespace orvex_test;
using Orvex::CFilter;
using Orvex::COrvexException;
using Orvex::CPin;

template <class T>
smart_com<IBaseFilter> filterOf(const platform::ComPtr<T>& object) {
  return smart_com<IBaseFilter>(static_cast<IBaseFilter*>(object.get()));
}

inline smart_com<IPin> pinOf(IPin* pin) { return smart_com<IPin>(pin); }

// Runs `action`, which must throw COrvexException with `id`; its message must begin with
// `prefix`. Returns the message.
inline std::string expectError(const std::function<void()>& action, unsigned int id, const std::string& prefix) {
  try {
    action();
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), id) << e.what();
    const std::string text = e.what();
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    return text;
  }
  ADD_FAILURE() << "no COrvexException (expected error " << id << ")";
  return {};
}

inline bool carriesComText(const std::string& message) {
  return message.find("\nCOM Error Message : ") != std::string::npos;
}

}  // namespace filter_test
