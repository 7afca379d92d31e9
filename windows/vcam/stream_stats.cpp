#include "vcam/stream_stats.h"

#include <algorithm>

#include "vcam/pacer.h"

namespace olvo::vcam {

void StreamStats::update(const FrameStatus& status, std::uint64_t now_us, bool type_portrait, LogSink& log) {
  if (status.live && !status.repeated) {
    const std::uint64_t gap = now_us - last_new_frame_us_;
    last_new_frame_us_ = now_us;
    fast_ = gap < kFastPeriodUs;
  } else {
    fast_ = false;
  }
  ++window_samples_;
  ++sample_count_;

  if (status.live && (!orientation_known_ || status.portrait != last_portrait_)) {
    vcam::log(log, L"Frames are now {}{}", status.portrait ? L"portrait" : L"landscape",
              status.portrait != type_portrait ? L", letterboxed into the app's type" : L"");
    last_portrait_ = status.portrait;
    orientation_known_ = true;
  }
  if (status.live) {
    ++window_live_;
    if (status.repeated) ++window_repeated_;
    window_age_sum_us_ += status.age_us;
    window_age_max_us_ = std::max(window_age_max_us_, status.age_us);
  }
  if (window_samples_ == kStatsWindow) {
    const double average = window_live_ == 0 ? 0.0
                                             : static_cast<double>(window_age_sum_us_) /
                                                   static_cast<double>(window_live_) / 1000.0;
    vcam::log(log, L"Last {} samples: {} live ({} repeated), frame age avg {:.1f} ms, max {:.1f} ms",
              kStatsWindow, window_live_, window_repeated_, average,
              static_cast<double>(window_age_max_us_) / 1000.0);
    window_samples_ = window_live_ = window_repeated_ = window_age_sum_us_ = window_age_max_us_ = 0;
  }
}

}  // namespace olvo::vcam
