// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/UnknownRefImpl.h>

CUnknownRefImpl::CUnknownRefImpl() noexcept = default;

CUnknownRefImpl::CUnknownRefImpl(const CUnknownRefImpl& other) noexcept : count_(other.count_.load()) {}

CUnknownRefImpl& CUnknownRefImpl::operator=(const CUnknownRefImpl& other) noexcept {
  count_.store(other.count_.load());
  return *this;
}

CUnknownRefImpl::~CUnknownRefImpl() = default;

// fetch_add returns the count before the step, hence the added 1.
ULONG CUnknownRefImpl::addRefImpl() noexcept { return static_cast<ULONG>(count_.fetch_add(1) + 1); }

ULONG CUnknownRefImpl::releaseImpl() noexcept {
  const std::int32_t left = count_.fetch_sub(1) - 1;
  // Just the call that takes the count from 1 to 0 deletes; left is a local, so returning it does
  // not touch the deleted object.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}
