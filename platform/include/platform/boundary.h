// SPDX-License-Identifier: LGPL-2.1-or-later
// The boundary between C++ exceptions and result codes. No exception leaves a platform
// method that answers an HRESULT: its body is a function-try-block that ends in
// ORVEX_CATCH_HRESULT, which turns whatever was thrown into a failure code.
//
//   HRESULT Thing::Method(int x) try {
//     ...
//   }
//   ORVEX_CATCH_HRESULT
#pragma once

#include <platform/export.h>
#include <platform/hresult.h>

ORVEX_PUBLIC_BEGIN
namespace platform {

// Inside a catch block: the failure code for the exception being handled. bad_alloc and
// length_error give E_OUTOFMEMORY, invalid_argument and out_of_range E_INVALIDARG, a
// system_error of the generic category the errno as HRESULT_FROM_WIN32, anything else
// E_UNEXPECTED. Outside a catch block: E_UNEXPECTED.
HRESULT hresultFromCurrentException() noexcept;

}  // namespace platform
ORVEX_PUBLIC_END

#define ORVEX_CATCH_HRESULT                           \
  catch (...) {                                       \
    return ::platform::hresultFromCurrentException(); \
  }
