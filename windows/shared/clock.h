#pragma once

#include <cstdint>

namespace olvo {

// The system's single time base: monotonic microseconds of the performance counter, the same in every process
// of the machine. Every time written into a shared section or compared across processes comes from here.
std::uint64_t now_us();

// (counter / frequency) * 1e6 + ((counter % frequency) * 1e6) / frequency: split so that the product cannot
// overflow for any counter value.
constexpr std::uint64_t counter_to_us(std::uint64_t counter, std::uint64_t frequency) {
  return (counter / frequency) * 1000000 + ((counter % frequency) * 1000000) / frequency;
}

}  // namespace olvo
