#include "vcam/pacer.h"

namespace olvo::vcam {

std::uint64_t Pacer::begin(bool fast) {
  fast_ = fast;
  deadline_ = t_ + (fast ? kFastPeriodUs : kPacerPeriodUs);
  phase_ = Phase::first_wait;
  return deadline_;
}

PacerAction Pacer::wake(bool by_frame_ready, std::uint64_t now_us) {
  switch (phase_) {
    case Phase::first_wait:
      // Outside fast mode FrameReady only consumes its signal: the schedule keeps its own cadence.
      if (by_frame_ready && !fast_) {
        phase_ = Phase::deadline_only;
        return {PacerAction::Kind::wait_timer, deadline_};
      }
      return hold_or_tick(now_us);
    case Phase::deadline_only:
      return hold_or_tick(now_us);
    case Phase::hold:
    case Phase::idle:
      break;
  }
  phase_ = Phase::idle;
  if (fast_) {
    t_ = now_us;
  } else {
    t_ = now_us >= t_ + kCatchUpUs ? now_us : deadline_;
  }
  return {PacerAction::Kind::tick, 0};
}

PacerAction Pacer::hold_or_tick(std::uint64_t now_us) {
  if (now_us < t_ + kMinTickGapUs) {
    phase_ = Phase::hold;
    return {PacerAction::Kind::wait_timer, t_ + kMinTickGapUs};
  }
  phase_ = Phase::hold;
  return wake(false, now_us);
}

}  // namespace olvo::vcam
