#include "feeder/session/link_monitor.h"

#include <algorithm>

#include "feeder/base/feeder_clock.h"

namespace olvo::feeder {

bool LinkMonitor::is_silent(std::uint64_t now) const {
  return elapsed_us(last_receive_us_, now) > kSilenceUs;
}

bool LinkMonitor::set_demand(bool wanted, std::uint64_t now) {
  demand_sent_ = true;
  wanted_ = wanted;
  demand_changed_us_ = now;
  return wanted;
}

LinkMonitor::Demand LinkMonitor::update_demand(bool wanted, std::uint64_t now) {
  if (!demand_sent_ || wanted == wanted_) return {wanted_, false};
  wanted_ = wanted;
  demand_changed_us_ = now;
  return {wanted, true};
}

void LinkMonitor::set_camera_running(bool running, std::uint64_t now) {
  if (running && !camera_running_) camera_since_us_ = now;
  camera_running_ = running;
}

bool LinkMonitor::on_streaming(bool streaming, std::uint64_t now) {
  if (streaming && !streaming_) {
    streaming_ = true;
    last_video_us_ = now;
    return may_request_keyframe(now);
  }
  streaming_ = streaming;
  return false;
}

bool LinkMonitor::may_request_keyframe(std::uint64_t now) {
  if (!demand_sent_ || !streaming_) return false;
  if (last_keyframe_request_us_ != 0 && elapsed_us(last_keyframe_request_us_, now) < kKeyframeIntervalUs) {
    return false;
  }
  last_keyframe_request_us_ = now;
  return true;
}

LinkMonitor::VideoCheck LinkMonitor::video_timeout(std::uint64_t now) const {
  if (!streaming_ || !wanted_) return {};
  const std::uint64_t base = std::max({last_video_us_, demand_changed_us_, camera_since_us_});
  const std::uint64_t gap = elapsed_us(base, now);
  if (camera_running_) return {VideoTimeout::no_video, gap > kNoVideoUs};
  return {VideoTimeout::camera_did_not_start, gap > kCameraStartUs};
}

}  // namespace olvo::feeder
