// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/boundary.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

namespace platform {

// Rethrows the exception being handled and picks an HRESULT by its type, so it belongs inside a
// catch block. Called with no exception in flight it returns E_UNEXPECTED, because a bare throw
// would then terminate the process.
HRESULT hresultFromCurrentException() noexcept {
  if (!std::current_exception()) return E_UNEXPECTED;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  } catch (const std::out_of_range&) {
    return E_INVALIDARG;
  } catch (const std::system_error& e) {
    const int value = e.code().value();
    // Only these categories' numbers become Win32 codes; zero or less gives E_FAIL, so no caught
    // error reads as success.
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
      return value > 0 ? HRESULT_FROM_WIN32(static_cast<std::uint32_t>(value)) : E_FAIL;
    return E_FAIL;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace platform
