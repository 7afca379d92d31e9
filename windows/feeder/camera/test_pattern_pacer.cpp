#include "feeder/camera/test_pattern_pacer.h"

namespace olvo::feeder {

TestPatternPacer::TestPatternPacer(std::uint64_t start_us)
    : start_(start_us), next_line_(start_us + 1'000'000), next_deadline_(start_us + kPeriodUs) {}

std::optional<TestPatternPacer::RateLine> TestPatternPacer::rate_line(std::uint64_t now_us) {
  if (now_us < next_line_) return std::nullopt;
  std::optional<RateLine> line;
  if (frames_this_second_ > 0) {
    line = RateLine{(now_us - start_) / 1'000'000, frames_this_second_, frame_counter_};
  }
  frames_this_second_ = 0;
  next_line_ += 1'000'000;
  return line;
}

bool TestPatternPacer::finished(std::uint64_t now_us, std::uint64_t seconds) const {
  return seconds > 0 && now_us - start_ >= seconds * 1'000'000;
}

std::uint64_t TestPatternPacer::wake_up_time(std::uint64_t now_us) const {
  if (now_us > next_deadline_ && now_us - next_deadline_ > kMaxLagUs) return now_us;
  return next_deadline_;
}

void TestPatternPacer::next_period(std::uint64_t wake_up_us) {
  ++frame_counter_;
  next_deadline_ = wake_up_us + kPeriodUs;
}

}  // namespace olvo::feeder
