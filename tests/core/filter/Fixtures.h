// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the filter tests: wrapping test doubles in library objects and checking errors.
#pragma once

#include "Registrations.h"
#include "TestFilters.h"

#include "../ExpectError.h"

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

using core_test::expectError;

inline bool carriesComText(const std::string& message) {
  return message.find("\nCOM Error Message : ") != std::string::npos;
}

}  // namespace filter_test
