#pragma once
// Offset between the phone's clock and this PC's, estimated from PING/PONG round trips: the least-delayed of
// the last 30 answers wins, so one slow round trip cannot spoil the estimate and an old best one ages out.
#include <array>
#include <cstdint>
#include <optional>

namespace olvo::feeder {

class ClockSync {
 public:
  static constexpr std::uint64_t kWindow = 30;

  struct Sample {
    std::uint64_t rtt_us = 0;
    std::int64_t offset_us = 0;  // phone clock minus PC clock, halfway through the round trip
  };

  // sent_us: the PC time the PING carried and the PONG echoes; phone_us: the phone's time in the PONG;
  // received_us: when the PONG was handled. An answer from before its question is ignored.
  void add(std::uint64_t sent_us, std::uint64_t phone_us, std::uint64_t received_us);

  std::optional<std::uint64_t> best_rtt() const;
  std::optional<std::int64_t> best_offset() const;
  std::uint64_t latest_rtt() const { return latest_rtt_; }
  std::uint64_t count() const { return count_; }
  std::uint64_t next() const { return next_; }
  std::uint64_t best() const { return best_; }
  const Sample& sample(std::uint64_t index) const { return samples_[index]; }

 private:
  std::array<Sample, kWindow> samples_{};
  std::uint64_t count_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t best_ = 0;
  std::uint64_t latest_rtt_ = 0;
};

}  // namespace olvo::feeder
