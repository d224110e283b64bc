// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/BaseFilter.h>
#include <platform/base/BasePin.h>
#include <platform/boundary.h>
#include <platform/com.h>

#include "graph/base/Enumerators.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace platform {

namespace {
// A pin that lists more types than this is taken to enumerate without end.
constexpr ULONG kMaxListedTypes = 1024;
}  // namespace

// Keeps one end of a link between two filters: the peer pin and the media type agreed with it.
// setConnection fills both in, and Disconnect takes them down after running the breakConnect hook,
// but only while the filter is stopped. The methods that read the link do so under the owning
// filter's lock, while those that report the name or direction take no lock. The hooks near the
// end have defaults that accept, list nothing or do nothing, so a derived pin replaces just what
// it needs.
BasePin::BasePin(BaseFilter* filter, std::wstring name, PIN_DIRECTION direction)
    : DelegatingComObject(filter->identity()), filter_(filter), name_(std::move(name)), direction_(direction) {}

BasePin::~BasePin() = default;

HRESULT BasePin::Disconnect() {
  // The peer goes after the lock: this may be the last reference of its filter, whose end
  // stops it (and takes its locks).
  ComPtr<IPin> peer;
  // Declared after peer on purpose: locals end in reverse order, so the lock is gone before the
  // reference is dropped.
  RecursiveLock lock(filter_->filterLock());
  if (!filter_->isStopped()) return VFW_E_NOT_STOPPED;
  if (!connected_) return S_FALSE;
  // Runs while the peer and type are still set, so an override can still use them.
  breakConnect();
  peer = std::move(connected_);
  mt_.clear();
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  RecursiveLock lock(filter_->filterLock());
  *pin = nullptr;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_.copyTo(pin);
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  RecursiveLock lock(filter_->filterLock());
  if (!connected_) {
    // Leaves no stray format pointer for a caller that frees the type even after an error.
    std::memset(mt, 0, sizeof *mt);
    return VFW_E_NOT_CONNECTED;
  }
  return mt_.copyTo(mt);
}

// The caller owns the reference added to the filter. A name too long for the field is cut: with
// 200 characters and a MAX_PIN_NAME of 128, 127 are copied and the terminator goes last.
HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  const std::size_t n = std::min<std::size_t>(name_.size(), MAX_PIN_NAME - 1);
  std::wmemcpy(info->achName, name_.data(), n);
  info->achName[n] = L'\0';
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT BasePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  const std::size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, name_.c_str(), bytes);
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // Checked first, so that a video format reaching checkMediaType is at least as long as its
  // header.
  if (!isWellFormedMediaType(*mt)) return S_FALSE;
  RecursiveLock lock(filter_->filterLock());
  return checkMediaType(*mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** types) try {
  if (types == nullptr) return E_POINTER;
  auto list = std::make_shared<std::vector<OwnedMediaType>>();
  {
    RecursiveLock lock(filter_->filterLock());
    for (ULONG i = 0; i < kMaxListedTypes; ++i) {
      OwnedMediaType mt;
      // A failure ends the list just as S_FALSE does; with the default getMediaType the list is
      // empty.
      if (getMediaType(i, mt) != S_OK) break;
      list->push_back(std::move(mt));
    }
  }
  *types = makeComObject<detail::MediaTypeEnumerator>(std::move(list)).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT BasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) { return E_NOTIMPL; }

HRESULT BasePin::getMediaType(ULONG /*position*/, OwnedMediaType& /*mt*/) { return S_FALSE; }

HRESULT BasePin::setMediaType(const AM_MEDIA_TYPE& /*mt*/) { return S_OK; }

HRESULT BasePin::checkConnect(IPin* peer) {
  PIN_DIRECTION theirs;
  HRESULT hr = peer->QueryDirection(&theirs);
  if (FAILED(hr)) return hr;
  return theirs == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT BasePin::completeConnect(IPin* /*peer*/) { return S_OK; }
void BasePin::breakConnect() {}
HRESULT BasePin::active() { return S_OK; }
void BasePin::inactive() {}

void BasePin::setConnection(IPin* peer, const AM_MEDIA_TYPE& mt) {
  connected_ = ComPtr<IPin>(peer);
  mt_.assign(mt);
}

// Unlike Disconnect, this runs no hook and takes no lock, and the peer is let go at once, under
// whatever locks the caller holds.
void BasePin::clearConnection() {
  connected_.reset();
  mt_.clear();
}

}  // namespace platform
