#include <windows.h>

#include "shared/unique_handle.h"
#include "shared/unique_local.h"
#include "shared/unique_view.h"

namespace olvo {

void HandleTraits::release(value_type v) noexcept {
  CloseHandle(v);
}

void ViewTraits::release(value_type v) noexcept {
  UnmapViewOfFile(v);
}

void LocalTraits::release(value_type v) noexcept {
  LocalFree(v);
}

}  // namespace olvo
