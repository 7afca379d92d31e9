#pragma once

// Taking over a COM reference that is already counted: a new object's first reference, or an interface that a
// call handed out in a structure (MFT_OUTPUT_DATA_BUFFER's sample and events). ComPtr::Attach is not that step on
// every toolchain: mingw-w64 10's adds a reference of its own, the platform's and later mingw-w64 releases' do
// not, so an Attach leaks one reference on one of them. Every adoption goes through this function instead, and
// the tree's source check keeps Attach out.

#include <wrl/client.h>

namespace olvo {

template <typename T>
[[nodiscard]] Microsoft::WRL::ComPtr<T> adopt_reference(T* counted) noexcept {
  Microsoft::WRL::ComPtr<T> owned;
  *owned.ReleaseAndGetAddressOf() = counted;
  return owned;
}

}  // namespace olvo
