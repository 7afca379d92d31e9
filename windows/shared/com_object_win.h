#pragma once

// The one COM object base of the tree (mingw-w64 has no WRL RuntimeClass): one atomic reference count that
// starts at 1 and deletes the object at 0, QueryInterface over the interfaces a class lists, and creation
// that never throws. The camera's objects, its class factory, the app's WebView2 handlers and the test
// stand-ins all derive from ComObject.
//
//   class Controller final : public ComObject<Chain<ICoreWebView2Controller2, ICoreWebView2Controller>>
//
// Each argument is an interface the class implements, or a Chain of an interface and the interfaces it
// derives from, all of which QueryInterface answers with the same pointer. IUnknown is answered with the
// first argument's pointer: the object's identity.

#include <unknwn.h>
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <utility>

#include "shared/com_adopt_win.h"

// COM interfaces have no virtual destructor by design: objects are destroyed by their last Release, never by
// a delete through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace olvo {

template <typename Top, typename... Bases>
struct Chain {};

namespace com_detail {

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

}  // namespace com_detail

template <typename... Interfaces>
class ComObject : public com_detail::ChainTraits<Interfaces>::Top... {
 public:
  ComObject() noexcept = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == __uuidof(IUnknown)) {
      using First = typename com_detail::ChainTraits<typename com_detail::FirstOf<Interfaces...>::Type>::Top;
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!withholds(iid)) {
      ((*object == nullptr && com_detail::ChainTraits<Interfaces>::answers(iid)
            ? (*object = static_cast<typename com_detail::ChainTraits<Interfaces>::Top*>(this), true)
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

 protected:
  // A listed interface that this object does not answer for now (a stand-in that plays an older runtime).
  virtual bool withholds(REFIID) { return false; }

 private:
  std::atomic<ULONG> refs_{1};
};

// Makes a T from its constructor's arguments and hands over its one reference. A failed allocation gives
// E_OUTOFMEMORY, any other failure of the constructor E_UNEXPECTED; nothing throws, and `out` is left as it
// was on failure.
template <typename T, typename... Args>
HRESULT new_object(Microsoft::WRL::ComPtr<T>& out, Args&&... args) noexcept {
  try {
    out = adopt_reference(new T(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  return S_OK;
}

// Makes a T with its default constructor and runs its RuntimeClassInitialize(args...): a failed allocation
// gives E_OUTOFMEMORY, a failed initialisation its HRESULT (and the half-made object goes); nothing throws.
template <typename T, typename... Args>
HRESULT make_object(Microsoft::WRL::ComPtr<T>& out, Args&&... args) noexcept {
  Microsoft::WRL::ComPtr<T> object;
  HRESULT hr = new_object(object);
  if (FAILED(hr)) return hr;
  hr = object->RuntimeClassInitialize(std::forward<Args>(args)...);
  if (FAILED(hr)) return hr;
  out = std::move(object);
  return S_OK;
}

}  // namespace olvo
