// SPDX-License-Identifier: LGPL-2.1-or-later
// smart_com: the holder of one reference to a platform interface.
//
// Constructing from a raw pointer adds a reference: the holder never adopts a caller's
// reference. Out-parameters of platform calls (CoCreateInstance, QueryInterface, Next) go
// through put(), which adopts the reference the call returns.
#pragma once

#include <platform/export.h>
#include <platform/unknown.h>

#include <utility>

ORVEX_PUBLIC_BEGIN

template <class I>
class smart_com {
 public:
  smart_com() noexcept = default;
  // Shares `p`: adds a reference when it is not null.
  smart_com(I* p) noexcept : p_(p) {  // NOLINT(google-explicit-constructor)
    if (p_) p_->AddRef();
  }
  smart_com(const smart_com& other) noexcept : smart_com(other.p_) {}
  // Adds a reference to the new pointer, stores it, then releases the old one.
  smart_com& operator=(const smart_com& other) noexcept {
    if (this == &other) return *this;
    I* old = p_;
    p_ = other.p_;
    if (p_) p_->AddRef();
    if (old) old->Release();
    return *this;
  }
  ~smart_com() { reset(); }

  I* operator->() const noexcept { return p_; }
  // The interface pointer (no reference added), or null.
  I* get() const noexcept { return p_; }
  bool isNull() const noexcept { return p_ == nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The address of the pointer field for an out-parameter; the holder adopts what the call
  // stores there. Any reference held before is released first, so the field is null.
  I** put() noexcept {
    reset();
    return &p_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

  // Releases the reference (when there is one) and becomes null.
  void reset() noexcept {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }

  // Asks the object for another interface; null when it has none.
  template <class J>
  smart_com<J> query() const noexcept {
    smart_com<J> r;
    if (p_) p_->QueryInterface(J::iid, r.putVoid());
    return r;
  }

 private:
  I* p_ = nullptr;
};

ORVEX_PUBLIC_END
