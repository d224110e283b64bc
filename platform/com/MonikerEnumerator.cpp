// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com/MonikerEnumerator.h"

#include <platform/boundary.h>

#include <algorithm>
#include <new>
#include <utility>

namespace platform::detail {

// Walks a fixed list of monikers with a cursor of its own. The list is const and shared, so clones
// read it without locking, while each enumerator's mutex guards only that enumerator's cursor.
// Next and Skip never move the cursor past the end, which keeps the unsigned `size - position_`
// from wrapping.
MonikerEnumerator::MonikerEnumerator(Monikers monikers)
    : monikers_(std::make_shared<const Monikers>(std::move(monikers))) {}

MonikerEnumerator::MonikerEnumerator(std::shared_ptr<const Monikers> monikers, std::size_t position)
    : monikers_(std::move(monikers)), position_(position) {}

HRESULT MonikerEnumerator::Next(ULONG count, IMoniker** monikers, ULONG* fetched) {
  if (monikers == nullptr) return E_POINTER;
  // With a count of 0 or 1 the return code alone tells how many were given.
  if (fetched == nullptr && count > 1) return E_POINTER;
  std::lock_guard lock(mutex_);
  const std::size_t left = monikers_->size() - position_;
  // With 5 monikers and the cursor at 3, Next(4) gives 2, moves the cursor to 5 and returns
  // S_FALSE.
  const auto given = static_cast<ULONG>(std::min<std::size_t>(count, left));
  for (ULONG i = 0; i < given; ++i) (*monikers_)[position_ + i].copyTo(&monikers[i]);
  position_ += given;
  if (fetched != nullptr) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

HRESULT MonikerEnumerator::Skip(ULONG count) {
  std::lock_guard lock(mutex_);
  const std::size_t left = monikers_->size() - position_;
  if (count > left) {
    position_ = monikers_->size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT MonikerEnumerator::Reset() {
  std::lock_guard lock(mutex_);
  position_ = 0;
  return S_OK;
}

HRESULT MonikerEnumerator::Clone(IEnumMoniker** clone) try {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  std::size_t position;
  {
    // The lock covers only the cursor's copy; the clone is created after it is released.
    std::lock_guard lock(mutex_);
    position = position_;
  }
  *clone = makeComObject<MonikerEnumerator>(monikers_, position).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

}  // namespace platform::detail
