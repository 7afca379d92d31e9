#pragma once

// The decisions of the stream's pacer thread, apart from its timer and waits so that they can be driven by a
// test clock. The pacer ticks every 33,333 us of its own schedule; while the feed is live and new frames come
// less than 49,999 us apart it ticks on FrameReady instead (at the latest 49,999 us after the previous tick).
// No tick comes sooner than 25,000 us after the previous tick time.

#include <cstdint>

namespace olvo::vcam {

inline constexpr std::uint64_t kPacerPeriodUs = 33'333;
inline constexpr std::uint64_t kFastPeriodUs = 49'999;
inline constexpr std::uint64_t kMinTickGapUs = 25'000;
// A tick this late (a stalled thread) restarts the schedule at now instead of firing twice to catch up.
inline constexpr std::uint64_t kCatchUpUs = 66'666;

struct PacerAction {
  enum class Kind {
    wait_timer,  // arm the timer for `until`; only the stop event or the timer end this wait
    tick,        // deliver one sample now
  };
  Kind kind = Kind::tick;
  std::uint64_t until = 0;

  friend bool operator==(const PacerAction&, const PacerAction&) = default;
};

class Pacer {
 public:
  explicit Pacer(std::uint64_t now_us) : t_(now_us) {}

  // Top of a cycle: returns the deadline to arm; the wait that follows also ends on FrameReady.
  std::uint64_t begin(bool fast);

  // The wait that begin() or the previous wait_timer asked for ended (by FrameReady or by the timer) at
  // now_us.
  PacerAction wake(bool by_frame_ready, std::uint64_t now_us);

  // The tick time: the schedule's last tick.
  std::uint64_t tick_time() const { return t_; }

 private:
  enum class Phase { idle, first_wait, deadline_only, hold };

  PacerAction hold_or_tick(std::uint64_t now_us);

  std::uint64_t t_;
  std::uint64_t deadline_ = 0;
  bool fast_ = false;
  Phase phase_ = Phase::idle;
};

}  // namespace olvo::vcam
