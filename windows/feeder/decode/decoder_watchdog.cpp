#include "feeder/decode/decoder_watchdog.h"

#include <limits>

#include "feeder/base/feeder_clock.h"

namespace olvo::feeder {

DecoderWatchdog::Decision DecoderWatchdog::decide(std::uint64_t now_us, std::uint64_t pending_start_us,
                                                  bool fallback, std::uint32_t abandoned) {
  // The start is taken on the decode thread and may be a little later than `now`: that is no time passed.
  if (pending_start_us != 0 && elapsed_us(pending_start_us, now_us) >= kStuckUs) return Decision::stuck;
  if (!fallback) return Decision::nothing;
  if (abandoned > 0) {
    return_timer_us_ = 0;
    return Decision::nothing;
  }
  if (return_timer_us_ == 0) {
    return_timer_us_ = now_us;
    return Decision::nothing;
  }
  if (elapsed_us(return_timer_us_, now_us) >= backoff_us_) {
    return_timer_us_ = 0;
    return Decision::go_back;
  }
  return Decision::nothing;
}

bool DecoderWatchdog::should_replace(bool stuck_was_fallback, std::uint32_t abandoned) {
  if (stuck_was_fallback || abandoned >= kMaxAbandoned) return false;
  return_timer_us_ = 0;
  if (went_back_) grow_backoff();
  return true;
}

void DecoderWatchdog::grow_backoff() {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  backoff_us_ = backoff_us_ > kMax / 4 ? kMax : backoff_us_ * 4;
}

}  // namespace olvo::feeder
