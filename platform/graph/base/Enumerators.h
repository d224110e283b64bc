// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot enumerators of pins and media types: the list is taken when the enumerator is
// made, so it never goes out of sync with its filter.
#pragma once

#include <platform/base/OwnedMediaType.h>
#include <platform/boundary.h>
#include <platform/comobject.h>
#include <platform/filters.h>

#include <memory>
#include <vector>

namespace platform::detail {

// Hands out items of a shared, immutable list; `Traits::handOut` makes the out value.
template <class Interface, class Item, class Out, class Traits>
class SnapshotEnumerator : public ComObject<Interface> {
 public:
  explicit SnapshotEnumerator(std::shared_ptr<const std::vector<Item>> items, std::size_t position = 0)
      : items_(std::move(items)), position_(position) {}

  HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
    if (out == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_->size()) {
      out[n] = Traits::handOut((*items_)[position_]);
      if (out[n] == nullptr) break;  // out of memory: hand out what we have
      ++n;
      ++position_;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_->size() - position_;
    if (count > left) {
      position_ = items_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(Interface** clone) override try {
    if (clone == nullptr) return E_POINTER;
    *clone = makeComObject<SnapshotEnumerator>(items_, position_).detach();
    return S_OK;
  }
  ORVEX_CATCH_HRESULT

 private:
  std::shared_ptr<const std::vector<Item>> items_;
  std::size_t position_;
};

struct PinTraits {
  static IPin* handOut(const ComPtr<IPin>& pin) {
    pin->AddRef();
    return pin.get();
  }
};
struct MediaTypeTraits {
  static AM_MEDIA_TYPE* handOut(const OwnedMediaType& mt) { return mt.create(); }
};

using PinEnumerator = SnapshotEnumerator<IEnumPins, ComPtr<IPin>, IPin*, PinTraits>;
using MediaTypeEnumerator = SnapshotEnumerator<IEnumMediaTypes, OwnedMediaType, AM_MEDIA_TYPE*, MediaTypeTraits>;

}  // namespace platform::detail
