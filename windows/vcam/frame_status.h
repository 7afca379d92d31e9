#pragma once

#include <cstdint>

namespace olvo::vcam {

// What the feed reader hands the stream with each sample's picture.
struct FrameStatus {
  bool live = false;         // a feeder's frame, not the waiting picture
  bool repeated = false;     // the same frame number as the previous live sample
  std::uint64_t age_us = 0;  // now minus the frame's publish time
  bool portrait = false;     // the exchange frame turned upright (exchange_frame(true))

  friend bool operator==(const FrameStatus&, const FrameStatus&) = default;
};

}  // namespace olvo::vcam
