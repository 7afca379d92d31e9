#pragma once

// olvo::UniqueLocal owns memory from LocalAlloc (LocalFree), such as a security descriptor that
// ConvertStringSecurityDescriptorToSecurityDescriptorW made; null means empty.

#include "shared/unique_resource.h"

namespace olvo {

struct LocalTraits {
  using value_type = void*;  // HLOCAL
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept;  // LocalFree, result ignored
};

using UniqueLocal = UniqueResource<LocalTraits>;

}  // namespace olvo
