// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/boundary.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// A method written the way every platform method that answers an HRESULT is written.
HRESULT guarded(const std::function<void()>& body) try {
  // The body runs inside the function's try block, so S_OK is reached only when it returns
  // normally; whatever it throws goes to the handlers that ORVEX_CATCH_HRESULT supplies.
  body();
  return S_OK;
}
ORVEX_CATCH_HRESULT

TEST(BoundaryTest, ExceptionsBecomeTheirFailureCodes) {
  // The length_error row asks a string to reserve one more than max_size(), which the standard
  // library answers with a real length_error, and it must map to the same code as bad_alloc.
  struct Case {
    const char* what;
    std::function<void()> body;
    HRESULT expected;
  };
  const Case cases[] = {
      {"nothing thrown", [] {}, S_OK},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"length_error", [] { std::string().reserve(std::string().max_size() + 1); }, E_OUTOFMEMORY},
      {"invalid_argument", [] { throw std::invalid_argument("x"); }, E_INVALIDARG},
      {"out_of_range", [] { throw std::out_of_range("x"); }, E_INVALIDARG},
      {"errno", [] { throw std::system_error(EAGAIN, std::generic_category()); }, HRESULT_FROM_WIN32(EAGAIN)},
      {"runtime_error", [] { throw std::runtime_error("x"); }, E_UNEXPECTED},
      {"not an exception class", [] { throw 42; }, E_UNEXPECTED},
  };
  for (const Case& c : cases) EXPECT_EQ(guarded(c.body), c.expected) << c.what;
}

// No exception is being handled here, and a bare rethrow in that state would call std::terminate,
// so the function has to notice it first.
TEST(BoundaryTest, OutsideACatchBlockItAnswersUnexpectedInsteadOfTerminating) {
  EXPECT_EQ(platform::hresultFromCurrentException(), E_UNEXPECTED);
}

}  // namespace
