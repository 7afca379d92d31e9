#pragma once

// olvo::UniqueView owns the base address of a view made with MapViewOfFile (UnmapViewOfFile); null means
// empty.

#include "shared/unique_resource.h"

namespace olvo {

struct ViewTraits {
  using value_type = void*;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept;  // UnmapViewOfFile, result ignored
};

using UniqueView = UniqueResource<ViewTraits>;

}  // namespace olvo
