#include <windows.h>

#include "shared/clock.h"

namespace olvo {

std::uint64_t now_us() {
  // Queried at every call: nothing is cached.
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return counter_to_us(static_cast<std::uint64_t>(counter.QuadPart),
                       static_cast<std::uint64_t>(frequency.QuadPart));
}

}  // namespace olvo
