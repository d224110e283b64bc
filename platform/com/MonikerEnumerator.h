// SPDX-License-Identifier: LGPL-2.1-or-later
// A fixed sequence of monikers with a cursor: what CreateClassEnumerator hands out.
#pragma once

#include <platform/comobject.h>
#include <platform/storage.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::detail {

class MonikerEnumerator : public ComObject<IEnumMoniker> {
 public:
  using Monikers = std::vector<ComPtr<IMoniker>>;

  explicit MonikerEnumerator(Monikers monikers);
  // Shares another enumerator's monikers, starting at `position` (for Clone).
  MonikerEnumerator(std::shared_ptr<const Monikers> monikers, std::size_t position);

  // E_POINTER for a null array, or a null `fetched` with count > 1.
  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override;
  // S_FALSE when fewer than `count` were left (the cursor stops at the end).
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  // A new enumerator over the same monikers, at the same position, moving on its own.
  HRESULT Clone(IEnumMoniker** clone) override;

 private:
  const std::shared_ptr<const Monikers> monikers_;  // shared with clones, never changed
  std::mutex mutex_;                                // guards position_
  std::size_t position_ = 0;
};

}  // namespace platform::detail
