#pragma once

// The stream's sample bookkeeping: whether new frames come fast (which switches the pacer to FrameReady), the
// orientation lines, and a statistics line every 300 samples. The counters persist across stop and start.

#include <cstdint>

#include "vcam/camera_log.h"
#include "vcam/frame_status.h"

namespace olvo::vcam {

inline constexpr std::uint64_t kStatsWindow = 300;

class StreamStats {
 public:
  // One sample made at now_us; type_portrait is the orientation of the running type.
  void update(const FrameStatus& status, std::uint64_t now_us, bool type_portrait, LogSink& log);

  // The last sample carried a new live frame less than 49,999 us after the previous new live frame.
  bool fast() const { return fast_; }
  std::uint64_t sample_count() const { return sample_count_; }

 private:
  std::uint64_t sample_count_ = 0;
  bool last_portrait_ = false;
  bool orientation_known_ = false;
  bool fast_ = false;
  std::uint64_t last_new_frame_us_ = 0;
  std::uint64_t window_samples_ = 0;
  std::uint64_t window_live_ = 0;
  std::uint64_t window_repeated_ = 0;
  std::uint64_t window_age_sum_us_ = 0;
  std::uint64_t window_age_max_us_ = 0;
};

}  // namespace olvo::vcam
