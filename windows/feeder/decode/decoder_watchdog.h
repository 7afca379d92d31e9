#pragma once
// When to give a decoder up and when to go back to it. A hardware decoder can hang inside a call: after half
// a second the pipeline goes on with a software decoder, and once no stuck call is left and a back-off has
// passed, it tries the original again. The back-off starts at 30 s and grows fourfold each time the original
// sticks again after a return, or a return fails.
#include <cstdint>

namespace olvo::feeder {

class DecoderWatchdog {
 public:
  static constexpr std::uint64_t kStuckUs = 500'000;
  static constexpr std::uint64_t kInitialBackoffUs = 30'000'000;
  static constexpr std::uint32_t kMaxAbandoned = 2;

  enum class Decision { nothing, stuck, go_back };

  // pending_start_us: when the running decoder call began, 0 when none runs; abandoned: threads given up that
  // are still inside a decoder call.
  Decision decide(std::uint64_t now_us, std::uint64_t pending_start_us, bool fallback,
                  std::uint32_t abandoned);
  // Whether a stuck decoder may be replaced: never a stuck fallback, and not once 2 threads are abandoned
  // (counting the one just given up).
  bool should_replace(bool stuck_was_fallback, std::uint32_t abandoned);
  void grow_backoff();
  void note_went_back() { went_back_ = true; }

  std::uint64_t backoff_us() const { return backoff_us_; }
  std::uint64_t return_timer_us() const { return return_timer_us_; }

 private:
  std::uint64_t backoff_us_ = kInitialBackoffUs;
  std::uint64_t return_timer_us_ = 0;
  bool went_back_ = false;
};

}  // namespace olvo::feeder
