#include "feeder/program/sleep_until.h"

#include <windows.h>

#include "shared/clock.h"

namespace olvo::feeder {

void sleep_until_us(void* timer, std::uint64_t deadline_us) {
  const std::uint64_t now = olvo::now_us();
  if (deadline_us <= now) return;
  LARGE_INTEGER due{};
  // Negative: relative to now, in 100 ns units.
  due.QuadPart = -static_cast<LONGLONG>((deadline_us - now) * 10);
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return;
  WaitForSingleObject(timer, INFINITE);
}

}  // namespace olvo::feeder
