// Reference-counted objects and the COM-style interfaces they hand out.
//
// Interfaces are plain C++ classes of pure virtual operations, IUnknown's three first and no
// virtual destructor, so their vtables match those of a codec library built the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/rtl/classes.h"
#include "platform/win/wintypes.h"

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects die through Release, never through delete on an interface
};

namespace rtl {

// A counted reference to an interface: AddRef on copy, Release on drop, like an interface variable.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Takes over a reference that someone already counted for us (an out-parameter's).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // The slot for an out-parameter; drops what was held first.
  T** Receive() {
    Reset();
    return &p_;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Another interface of the same object, or empty when it has none.
  template <typename U>
  ComPtr<U> As(REFIID iid) const {
    ComPtr<U> r;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(r.Receive()));
    return r;
  }

 private:
  T* p_ = nullptr;
};

// The reference-counted base object: the count is 0 once construction has finished, changes
// atomically, and the object destroys itself when Release brings it back to 0.
class TInterfacedObject : public TObject, public IUnknown {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  int32_t RefCount() const { return FRefCount.load(); }

 protected:
  // The object's interface for an id, or null. Classes answer their own ids and then ask the base.
  virtual void* GetInterface(REFIID iid);

 private:
  std::atomic<int32_t> FRefCount{0};
};

// A class that hands out more interfaces: one object, one count. The listed interfaces each
// carry their id as a static member kIID and are answered for it; a class adds any others
// (base interfaces reached through a listed one) in its own GetInterface.
template <typename Base, typename... Interfaces>
class TImplements : public Base, public Interfaces... {
 public:
  using Base::Base;

  HRESULT QueryInterface(REFIID iid, void** object) override { return Base::QueryInterface(iid, object); }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

 protected:
  void* GetInterface(REFIID iid) override {
    void* found = nullptr;
    ((found = found ? found : iid == Interfaces::kIID ? static_cast<Interfaces*>(this) : nullptr), ...);
    return found ? found : Base::GetInterface(iid);
  }
};

}  // namespace rtl
