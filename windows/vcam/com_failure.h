#pragma once

// What the camera library's COM methods share: turning an exception into an HRESULT (nothing may cross into
// the Frame Server), and the event-generator methods that forward to an object's event queue.

#include <mfobjects.h>
#include <windows.h>
#include <wrl/client.h>

#include <new>

namespace olvo::vcam {

// Call only inside a catch block.
inline HRESULT failure_of_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// `lookup` takes a reference to the event queue under the owner's lock (or fails, e.g. MF_E_SHUTDOWN); `call`
// then runs without the lock, since a blocking GetEvent must never hold it.
template <typename Lookup, typename Call>
HRESULT on_event_queue(Lookup&& lookup, Call&& call) noexcept {
  try {
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
    const HRESULT hr = lookup(queue);
    return FAILED(hr) ? hr : call(*queue.Get());
  } catch (...) {
    return failure_of_current_exception();
  }
}

}  // namespace olvo::vcam
