// SPDX-License-Identifier: LGPL-2.1-or-later
// The one reference-counting and QueryInterface implementation of the platform.
//
// Every platform object derives from ComObject<Interfaces...>: it gets an atomic reference
// count and a QueryInterface that answers IUnknown, each listed interface and each of their
// base interfaces. An object that decides some interfaces at run time overrides
// queryExtraInterface. Objects start with one reference, owned by whoever made them
// (makeComObject hands it to a ComPtr).
//
// DelegatingComObject<Interfaces...> has the same QueryInterface but no count of its own: its
// AddRef and Release go to an owner object. A pin is one: it lives exactly as long as its
// filter, so holding a pin holds the filter, and the filter destroys its pins itself.
#pragma once

#include <platform/comptr.h>
#include <platform/export.h>
#include <platform/unknown.h>

#include <atomic>
#include <type_traits>
#include <utility>

ORVEX_PUBLIC_BEGIN

namespace platform {

// The helpers are instantiated in every library that makes objects; none exports them.
ORVEX_INTERNAL_BEGIN
namespace detail {

// Finds `riid` in the chain of interface I (I, its base, its base's base ...) as seen from
// `self`; stores the pointer without adding a reference.
template <class I, class B, class Self>
bool findInChain(Self* self, REFIID riid, void** ppv) {
  if constexpr (std::is_void_v<B>) {
    return false;
  } else {
    if (riid == B::iid) {
      *ppv = static_cast<B*>(static_cast<I*>(self));
      return true;
    }
    return findInChain<I, typename B::base_interface>(self, riid, ppv);
  }
}

// True (and *ppv set, no reference added) when one of the interfaces answers `riid`.
template <class... Is, class Self>
bool findInterface(Self* self, REFIID riid, void** ppv) {
  return (findInChain<Is, Is>(self, riid, ppv) || ...);
}

// QueryInterface over a static list: IUnknown is the first interface's, the others come from
// the chains, and what they do not name goes to queryExtra (which adds its own reference).
template <class First, class... Rest, class Self, class Extra>
HRESULT queryInterfaceList(Self* self, REFIID riid, void** ppv, Extra&& queryExtra) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(static_cast<First*>(self));
  } else if (!findInterface<First, Rest...>(self, riid, ppv)) {
    IUnknown* extra = nullptr;
    HRESULT hr = queryExtra(riid, reinterpret_cast<void**>(&extra));
    if (FAILED(hr) || extra == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    *ppv = extra;  // queryExtra already added the reference
    return S_OK;
  }
  self->AddRef();
  return S_OK;
}

}  // namespace detail
ORVEX_INTERNAL_END

template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return detail::queryInterfaceList<First, Rest...>(
        this, riid, ppv, [this](REFIID extra, void** out) { return queryExtraInterface(extra, out); });
  }

  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) lastReleased();
    return left;
  }

  // The object's identity pointer: the IUnknown of its first interface.
  IUnknown* identity() noexcept { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  // For objects that a pool hands out: they start without references and the pool counts
  // them out.
  explicit ComObject(ULONG initialRefs) : refs_(initialRefs) {}
  virtual ~ComObject() = default;

  // Answers interfaces that the static list does not name. On success it stores a pointer
  // that carries a new reference (for an interface of this object: AddRef first).
  virtual HRESULT queryExtraInterface(REFIID /*riid*/, void** /*ppv*/) { return E_NOINTERFACE; }

  // Runs when the count reaches zero. The default destroys the object; a pooled object goes
  // back to its pool instead, and an object with threads ends them before it is destroyed.
  virtual void lastReleased() { delete this; }

 private:
  std::atomic<ULONG> refs_{1};
};

// An object whose lifetime is its owner's: AddRef and Release go to the owner. It answers
// QueryInterface for its own interfaces (its identity is its own), and is destroyed by the
// owner (usually as a member), never by Release.
template <class First, class... Rest>
class DelegatingComObject : public First, public Rest... {
 public:
  explicit DelegatingComObject(IUnknown* owner) noexcept : owner_(owner) {}
  DelegatingComObject(const DelegatingComObject&) = delete;
  DelegatingComObject& operator=(const DelegatingComObject&) = delete;
  virtual ~DelegatingComObject() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return detail::queryInterfaceList<First, Rest...>(
        this, riid, ppv, [this](REFIID extra, void** out) { return queryExtraInterface(extra, out); });
  }

  // The owner's count, as the owner reports it.
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  IUnknown* identity() noexcept { return static_cast<IUnknown*>(static_cast<First*>(this)); }
  IUnknown* owner() const noexcept { return owner_; }

 protected:
  virtual HRESULT queryExtraInterface(REFIID /*riid*/, void** /*ppv*/) { return E_NOINTERFACE; }

 private:
  IUnknown* owner_;
};

// Adds interfaces to a class that already is a ComObject or DelegatingComObject (a filter
// base, a pin base): QueryInterface, AddRef and Release stay those of Base, and the added
// interfaces are answered before Base's own run-time ones. The class implements the added
// interfaces' methods.
template <class Base, class... Extra>
class ComExtend : public Base, public Extra... {
 public:
  using Base::Base;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override {
    if (detail::findInterface<Extra...>(this, riid, ppv)) {
      Base::AddRef();
      return S_OK;
    }
    return Base::queryExtraInterface(riid, ppv);
  }
};

// Makes a platform object and hands its first reference to a ComPtr.
template <class T, class... Args>
ComPtr<T> makeComObject(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace platform

ORVEX_PUBLIC_END
