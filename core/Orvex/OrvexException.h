// SPDX-License-Identifier: LGPL-2.1-or-later
// COrvexException: the one exception class of the library.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <exception>
#include <ostream>
#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Carries an error number from the library's table and a composed message: the operation's
// own words, then for a failing result code "\nCOM Error Message : " and the platform's text,
// then "\nIn file : " with the source file (relative to the repository root) and
// " at line : " with the line of the throw. Thrown by value, caught by reference. Copies and
// assignment copy the number and the message; nothing here throws of its own.
class COrvexException : public std::exception {
 public:
  // The message unchanged; no error number (getErrorID() is 0).
  COrvexException(std::string message = std::string());
  // The message "No desc av"; error number `id`.
  COrvexException(unsigned int id);
  // Composed message with file and line; no error number (getErrorID() is 0).
  COrvexException(std::string message, const char* file, unsigned int line);
  // Composed message with file and line; error number `id`.
  COrvexException(std::string message, unsigned int id, const char* file, unsigned int line);
  // Composed message with the platform's text for `hr` when it is a failure code; error `id`.
  COrvexException(std::string message, HRESULT hr, unsigned int id, const char* file, unsigned int line);

  COrvexException(const COrvexException& other);
  COrvexException& operator=(const COrvexException& other);
  ~COrvexException() override;

  // The complete message text.
  const char* what() const noexcept override;
  // The error number; see docs/errors.md for the table.
  virtual unsigned int getErrorID() const;

 private:
  unsigned int errorId_ = 0;
  std::string message_;
};

// Writes e.what() through the narrow-text stream operator of utils.h; returns `os`.
std::wostream& operator<<(std::wostream& os, const COrvexException& e);

}  // namespace Orvex

ORVEX_PUBLIC_END
