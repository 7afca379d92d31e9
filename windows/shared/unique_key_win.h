#pragma once

// olvo::UniqueKey owns an open registry key (RegCloseKey); null means empty. Every key the tree opens or
// creates is held in one: RegOpenKeyExW(..., key.put()), RegCreateKeyExW(..., key.put(), nullptr). The
// predefined roots (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) are never held.

#include <windows.h>

#include "shared/unique_resource.h"

namespace olvo {

struct KeyTraits {
  using value_type = HKEY;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  // Inline, so that test support built without the shared library (the registry room) holds keys alike.
  static void release(value_type v) noexcept { RegCloseKey(v); }
};

using UniqueKey = UniqueResource<KeyTraits>;

}  // namespace olvo
