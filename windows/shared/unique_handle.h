#pragma once

// olvo::UniqueHandle owns a kernel handle (CloseHandle). Null and INVALID_HANDLE_VALUE both mean empty and
// are never closed, so the results of CreateFileW-style and CreateEventW-style calls can be held alike.

#include <cstdint>

#include "shared/unique_resource.h"

namespace olvo {

struct HandleTraits {
  using value_type = void*;  // HANDLE
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept {
    return v == nullptr || reinterpret_cast<std::uintptr_t>(v) == ~std::uintptr_t{0};
  }
  static void release(value_type v) noexcept;  // CloseHandle, result ignored
};

using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace olvo
