#include "feeder/session/clock_sync.h"

namespace olvo::feeder {

void ClockSync::add(std::uint64_t sent_us, std::uint64_t phone_us, std::uint64_t received_us) {
  if (received_us < sent_us) return;
  const std::uint64_t rtt = received_us - sent_us;
  // Wrapping arithmetic: a phone clock behind the PC's gives a negative offset.
  const std::uint64_t offset = phone_us - rtt / 2 - sent_us;
  samples_[next_] = Sample{rtt, static_cast<std::int64_t>(offset)};
  latest_rtt_ = rtt;
  best_ = 0;
  next_ = (next_ + 1) % kWindow;
  if (count_ < kWindow) ++count_;
  if (count_ < 2) return;
  for (std::uint64_t i = 1; i < count_; ++i) {
    if (samples_[i].rtt_us < samples_[best_].rtt_us) best_ = i;
  }
}

std::optional<std::uint64_t> ClockSync::best_rtt() const {
  if (count_ == 0) return std::nullopt;
  return samples_[best_].rtt_us;
}

std::optional<std::int64_t> ClockSync::best_offset() const {
  if (count_ == 0) return std::nullopt;
  return samples_[best_].offset_us;
}

}  // namespace olvo::feeder
