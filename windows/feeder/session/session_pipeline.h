#pragma once
// The session's view of the decode pipeline of one connection: its frame queue, watchdog and statistics.
#include <cstdint>
#include <vector>

#include "feeder/decode/decode_pipeline.h"
#include "feeder/session/session_ports.h"

namespace olvo::feeder {

class DecodeSessionPipeline final : public SessionPipeline {
 public:
  DecodeSessionPipeline(DecoderChoice& choice, CameraPort* camera, PreviewPort* preview, CsvWriter* csv,
                        const DecodeEnv& env = {})
      : pipeline_(choice, camera, preview, csv, env) {}

  Check check(std::uint64_t now_us) override;
  bool push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
            std::vector<EncodedFrame>& dropped) override;
  StatBlock stats_snapshot() override { return pipeline_.stats_snapshot(); }
  void finish() override { pipeline_.finish(); }

 private:
  DecodePipeline pipeline_;
};

}  // namespace olvo::feeder
