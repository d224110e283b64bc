// SPDX-License-Identifier: LGPL-2.1-or-later
// CUnknownRefImpl: the reference count shared by the library's callback objects.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <atomic>
#include <cstdint>

ORVEX_PUBLIC_BEGIN

// Starts at 1, so the creator owns one reference. Copies copy the count like any other
// member. The count is atomic (the sample grabber counts references on its streaming thread
// while the caller copies wrappers); nothing else is synchronised.
class CUnknownRefImpl {
 public:
  CUnknownRefImpl() noexcept;
  CUnknownRefImpl(const CUnknownRefImpl& other) noexcept;
  CUnknownRefImpl& operator=(const CUnknownRefImpl& other) noexcept;
  virtual ~CUnknownRefImpl();

 protected:
  // The new count.
  ULONG addRefImpl() noexcept;
  // The new count; deletes the object (virtual destructor) when it reaches 0.
  ULONG releaseImpl() noexcept;

 private:
  std::atomic<std::int32_t> count_{1};
};

ORVEX_PUBLIC_END
