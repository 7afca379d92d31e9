#include "feeder/base/feeder_clock.h"

#include <chrono>
#include <thread>

#include "shared/clock.h"

namespace olvo::feeder {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t now_us() override { return olvo::now_us(); }
  void sleep_ms(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& system_clock() {
  static auto* clock = new SystemClock;
  return *clock;
}

}  // namespace olvo::feeder
