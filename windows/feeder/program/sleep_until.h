#pragma once
// Waits on a high-resolution waitable timer that the caller made until olvo::now_us reaches the deadline; a
// deadline that has passed returns at once (windows build).
#include <cstdint>

namespace olvo::feeder {

void sleep_until_us(void* timer, std::uint64_t deadline_us);

}  // namespace olvo::feeder
