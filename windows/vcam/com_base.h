#pragma once

// The camera library's COM base (mingw-w64 has no WRL RuntimeClass): one reference count, QueryInterface over
// the interfaces a class lists, and the module's count of live objects that DllCanUnloadNow reads. Every COM
// class of the library derives from RuntimeClass.
//
//   class MediaStream final : public RuntimeClass<Chain<IMFMediaStream2, IMFMediaStream,
//   IMFMediaEventGenerator>>
//
// Each argument is an interface the class implements, or a Chain of an interface and the interfaces it
// derives from, all of which QueryInterface answers with the same pointer.

#include <unknwn.h>
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <utility>

// COM interfaces have no virtual destructor by design: objects are destroyed by their last Release, never by
// a delete through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace olvo::vcam {

// Live COM objects of this module.
inline std::atomic<long>& module_object_count() noexcept {
  static std::atomic<long> count{0};
  return count;
}

template <typename Top, typename... Bases>
struct Chain {};

namespace detail {

template <typename T>
struct ChainTraits {
  using Top = T;
  static bool answers(REFIID iid) { return iid == __uuidof(T); }
};

template <typename T, typename... Bases>
struct ChainTraits<Chain<T, Bases...>> {
  using Top = T;
  static bool answers(REFIID iid) { return iid == __uuidof(T) || ((iid == __uuidof(Bases)) || ...); }
};

template <typename First, typename... Rest>
struct FirstOf {
  using Type = First;
};

}  // namespace detail

template <typename... Interfaces>
class RuntimeClass : public detail::ChainTraits<Interfaces>::Top... {
 public:
  RuntimeClass() noexcept { module_object_count().fetch_add(1); }
  virtual ~RuntimeClass() { module_object_count().fetch_sub(1); }
  RuntimeClass(const RuntimeClass&) = delete;
  RuntimeClass& operator=(const RuntimeClass&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == __uuidof(IUnknown)) {
      using First = typename detail::ChainTraits<typename detail::FirstOf<Interfaces...>::Type>::Top;
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((*object == nullptr && detail::ChainTraits<Interfaces>::answers(iid)
            ? (*object = static_cast<typename detail::ChainTraits<Interfaces>::Top*>(this), true)
            : false),
       ...);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }

  // A reference for a holder that keeps only a plain pointer (to break a cycle of references): none once the
  // last one is gone, when the object's destructor may already be running.
  bool add_ref_if_alive() noexcept {
    ULONG refs = refs_.load();
    while (refs != 0) {
      if (refs_.compare_exchange_weak(refs, refs + 1)) return true;
    }
    return false;
  }

  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Makes an object with one reference and runs its RuntimeClassInitialize(args...). A failed allocation gives
// E_OUTOFMEMORY, a failed initialisation its HRESULT; nothing throws.
template <typename T, typename... Args>
HRESULT make_object(Microsoft::WRL::ComPtr<T>& out, Args&&... args) noexcept {
  Microsoft::WRL::ComPtr<T> object;
  try {
    // Hands the new reference over as it is: mingw-w64's ComPtr::Attach would add a second one.
    *object.ReleaseAndGetAddressOf() = new T();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  const HRESULT hr = object->RuntimeClassInitialize(std::forward<Args>(args)...);
  if (FAILED(hr)) return hr;
  out = std::move(object);
  return S_OK;
}

}  // namespace olvo::vcam
