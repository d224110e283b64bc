// SPDX-License-Identifier: LGPL-2.1-or-later
// smart_ptr: the shared-ownership handle of library objects.
//
// Holders that share an object share one separately allocated counter, changed only with
// atomic operations, so copies may be made and destroyed on different threads; exactly one
// holder destroys the object. The object itself, and one holder variable used by two threads
// at once, need the caller's own locking.
#pragma once

#include <platform/export.h>

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

ORVEX_PUBLIC_BEGIN

// The counting-and-deleting policy of smart_ptr. Stateless.
template <class T>
struct refcount_ptr {
  using counter_type = std::atomic<std::int32_t>;

  static counter_type* makeCounter() { return new counter_type(1); }
  static void increment(counter_type* c) noexcept { c->fetch_add(1, std::memory_order_relaxed); }
  // True when this was the last reference.
  static bool decrement(counter_type* c) noexcept { return c->fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // Single-object delete of type T (every polymorphic library class has a virtual destructor).
  static void destroy(T* object) noexcept { delete object; }
  static void freeCounter(counter_type* c) noexcept { delete c; }
};

// Byte buffers (settings blobs) are arrays: made with new[], so freed with delete[].
template <>
inline void refcount_ptr<unsigned char>::destroy(unsigned char* object) noexcept {
  delete[] object;
}

template <class T, class Policy = refcount_ptr<T>>
class smart_ptr {
  template <class U, class P>
  friend class smart_ptr;

 public:
  using element_type = T;

  // Takes ownership of `p` (which may be null) with a new counter of 1. When the counter
  // cannot be allocated, `p` is destroyed and the allocation's exception passes on.
  smart_ptr(T* p = nullptr)  // NOLINT(google-explicit-constructor)
      : counter_(counterOwning(p)), object_(p) {}

  smart_ptr(const smart_ptr& other) noexcept : counter_(other.counter_), object_(other.object_) {
    Policy::increment(counter_);
  }

  // Shares an object held through a derived type (same counter).
  template <class U, class P, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  smart_ptr(const smart_ptr<U, P>& other) noexcept  // NOLINT(google-explicit-constructor)
      : counter_(other.counter_), object_(other.object_) {
    Policy::increment(counter_);  // NOLINT(clang-analyzer-cplusplus.NewDelete): the shared counter, as below
  }

  // Increments the source first, so the old object is released last.
  smart_ptr& operator=(const smart_ptr& other) noexcept {
    if (this == &other) return *this;
    Policy::increment(other.counter_);
    auto* oldCounter = counter_;
    T* oldObject = object_;
    counter_ = other.counter_;
    object_ = other.object_;
    release(oldCounter, oldObject);
    return *this;
  }

  // The NOLINTs below: the analyzer does not follow the shared counter and lets two holders
  // each drop the last reference.
  ~smart_ptr() { release(counter_, object_); }  // NOLINT(clang-analyzer-cplusplus.NewDelete)

  T* operator->() const noexcept { return object_; }  // NOLINT(clang-analyzer-cplusplus.NewDelete)
  T& operator*() const noexcept { return *object_; }
  // The owned object, or null.
  T* get() const noexcept { return object_; }  // NOLINT(clang-analyzer-cplusplus.NewDelete)
  // True when there is no object.
  bool isNull() const noexcept { return object_ == nullptr; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // The number of holders sharing this object (a snapshot).
  std::int32_t refcount() const noexcept { return counter_->load(std::memory_order_relaxed); }

 private:
  static typename Policy::counter_type* counterOwning(T* p) {
    try {
      return Policy::makeCounter();
    } catch (...) {
      if (p) Policy::destroy(p);
      throw;
    }
  }

  static void release(typename Policy::counter_type* counter, T* object) noexcept {
    if (Policy::decrement(counter)) {
      if (object) Policy::destroy(object);
      Policy::freeCounter(counter);
    }
  }

  typename Policy::counter_type* counter_;
  T* object_;
};

// A new X made from `args`, in a new holder. Nothing leaks when X's constructor or an
// allocation fails: the exception passes on.
template <class X, class... Args>
smart_ptr<X> make_smart(Args&&... args) {
  return smart_ptr<X>(new X(std::forward<Args>(args)...));
}

ORVEX_PUBLIC_END
