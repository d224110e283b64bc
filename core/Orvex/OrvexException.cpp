// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/OrvexException.h>

#include <Orvex/utils.h>

#include <platform/hresult.h>

namespace Orvex {

namespace {

std::string compose(std::string message, bool withResult, HRESULT hr, const char* file, unsigned int line) {
  if (withResult && FAILED(hr)) {
    message += "\nCOM Error Message : ";
    message += getCOMMessage(hr);
  }
  message += "\nIn file : ";
  message += file != nullptr ? file : "";
  message += " at line : ";
  message += std::to_string(line);
  return message;
}

}  // namespace

COrvexException::COrvexException(std::string message) : message_(std::move(message)) {}

COrvexException::COrvexException(unsigned int id) : errorId_(id), message_("No desc av") {}

COrvexException::COrvexException(std::string message, const char* file, unsigned int line)
    : message_(compose(std::move(message), false, S_OK, file, line)) {}

COrvexException::COrvexException(std::string message, unsigned int id, const char* file, unsigned int line)
    : errorId_(id), message_(compose(std::move(message), false, S_OK, file, line)) {}

// A success code in `hr` is accepted and gives the same text as the constructor without one.
COrvexException::COrvexException(std::string message, HRESULT hr, unsigned int id, const char* file, unsigned int line)
    : errorId_(id), message_(compose(std::move(message), true, hr, file, line)) {}

COrvexException::COrvexException(const COrvexException& other)
    : std::exception(other), errorId_(other.errorId_), message_(other.message_) {}

COrvexException& COrvexException::operator=(const COrvexException& other) {
  errorId_ = other.errorId_;
  message_ = other.message_;
  return *this;
}

COrvexException::~COrvexException() = default;

// The pointer refers to the object's own string, so it must not be used after the exception is
// assigned to or destroyed.
const char* COrvexException::what() const noexcept { return message_.c_str(); }

unsigned int COrvexException::getErrorID() const { return errorId_; }

std::wostream& operator<<(std::wostream& os, const COrvexException& e) { return Orvex::operator<<(os, e.what()); }

}  // namespace Orvex
