#include <time.h>

#include "shared/clock.h"

namespace olvo {

// Host stand-in: the monotonic clock plays the performance counter (nanosecond ticks).
std::uint64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ticks =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  return counter_to_us(ticks, 1000000000u);
}

}  // namespace olvo
