#pragma once
// Frame pacing of the test-pattern mode: a fixed 33 333 us grid from the start, a once-a-second rate line on
// a fixed grid too, and no catch-up burst after a stall of more than ten periods (the grid restarts from the
// present).
#include <cstdint>
#include <optional>

namespace olvo::feeder {

class TestPatternPacer {
 public:
  static constexpr std::uint64_t kPeriodUs = 33'333;
  static constexpr std::uint64_t kMaxLagUs = 10 * kPeriodUs;

  struct RateLine {
    std::uint64_t elapsed_seconds;
    std::uint64_t frames;
    std::uint64_t frame_counter;
  };

  explicit TestPatternPacer(std::uint64_t start_us);

  std::uint64_t frame_counter() const { return frame_counter_; }
  // A frame went into the camera during the current period.
  void frame_written() { ++frames_this_second_; }
  // Called once per period after the frame, with the current time: the rate line when one is due and frames
  // were written since the last one.
  std::optional<RateLine> rate_line(std::uint64_t now_us);
  // Whether a time limit (0 = none) has been reached.
  bool finished(std::uint64_t now_us, std::uint64_t seconds) const;
  // When to wake for the next period.
  std::uint64_t wake_up_time(std::uint64_t now_us) const;
  // After waking at wake_up_time: the next period begins.
  void next_period(std::uint64_t wake_up_us);

 private:
  std::uint64_t start_;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t frames_this_second_ = 0;
  std::uint64_t next_line_;
  std::uint64_t next_deadline_;
};

}  // namespace olvo::feeder
