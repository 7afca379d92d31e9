#include "feeder/session/session_pipeline.h"

#include <utility>

namespace olvo::feeder {

SessionPipeline::Check DecodeSessionPipeline::check(std::uint64_t now_us) {
  switch (pipeline_.check(now_us)) {
    case DecodePipeline::Check::want_keyframe:
      return Check::want_keyframe;
    case DecodePipeline::Check::decoder_failed:
      return Check::decoder_failed;
    case DecodePipeline::Check::nothing:
      break;
  }
  return Check::nothing;
}

bool DecodeSessionPipeline::push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
                                 std::vector<EncodedFrame>& dropped) {
  return pipeline_.queue()->push(std::move(frame), keyframe, bytes, now_us, dropped);
}

}  // namespace olvo::feeder
