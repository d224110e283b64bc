// SPDX-License-Identifier: LGPL-2.1-or-later
// ComPtr<I>: the platform's RAII holder of one interface reference.
#pragma once

#include <platform/export.h>
#include <platform/unknown.h>

#include <cstddef>
#include <utility>

ORVEX_PUBLIC_BEGIN

namespace platform {

template <class I>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // Shares `p`: adds a reference.
  explicit ComPtr(I* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class J, class = std::enable_if_t<std::is_convertible_v<J*, I*>>>
  ComPtr(const ComPtr<J>& o) noexcept : ComPtr(static_cast<I*>(o.get())) {}  // NOLINT
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ComPtr adopt(I* p) noexcept {
    ComPtr r;
    r.p_ = p;
    return r;
  }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  I& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the held reference and returns the slot for an out-parameter that adopts.
  I** put() noexcept {
    reset();
    return &p_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

  // Gives up the reference without releasing it.
  I* detach() noexcept { return std::exchange(p_, nullptr); }

  void reset() noexcept {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }

  // Hands a new reference to an out-parameter; E_POINTER for a null `out`.
  HRESULT copyTo(I** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    // The analyzer does not see the reference count and takes an earlier Release for the last.
    if (p_) p_->AddRef();  // NOLINT(clang-analyzer-cplusplus.NewDelete)
    return S_OK;
  }

  // QueryInterface for J; null when the object does not offer it.
  template <class J>
  ComPtr<J> as() const noexcept {
    ComPtr<J> r;
    if (p_) p_->QueryInterface(J::iid, r.putVoid());
    return r;
  }

 private:
  I* p_ = nullptr;
};

template <class I, class J>
bool operator==(const ComPtr<I>& a, const ComPtr<J>& b) noexcept {
  return a.get() == b.get();
}

}  // namespace platform

ORVEX_PUBLIC_END
