#pragma once
// Decoding of one connection, as the session's pipeline: the frame queue the session pushes into, the current
// decode thread and the watchdog that replaces a stuck decoder with a software one and later goes back to the
// original. Every operation runs on the session's thread; the decode thread is reached only through the
// worker.
#include <cstdint>
#include <memory>
#include <vector>

#include "feeder/decode/decode_worker.h"
#include "feeder/decode/decoder_choice.h"
#include "feeder/decode/decoder_watchdog.h"
#include "feeder/session/session_pipeline.h"

namespace olvo::feeder {

class DecodePipeline final : public SessionPipeline {
 public:
  DecodePipeline(DecoderChoice& choice, CameraPort* camera, PreviewPort* preview, CsvWriter* csv,
                 const DecodeEnv& env = {});
  ~DecodePipeline() override;
  DecodePipeline(const DecodePipeline&) = delete;
  DecodePipeline& operator=(const DecodePipeline&) = delete;

  Check check(std::uint64_t now_us) override;
  bool push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
            std::vector<EncodedFrame>& dropped) override;
  // The kept statistics of replaced workers merged with the current worker's; both are reset.
  StatBlock stats_snapshot() override;
  // Closes the queue and stops the worker, leaving it behind when it does not stop in time.
  void finish() override;

  const DecoderWatchdog& watchdog() const { return watchdog_; }

 private:
  void start_worker();
  bool replace_stuck_decoder(std::uint64_t now_us, std::uint64_t pending_start_us);
  bool return_to_original();

  DecoderChoice* choice_;
  CameraPort* camera_;
  PreviewPort* preview_;
  CsvWriter* csv_;
  DecodeEnv env_;
  std::shared_ptr<EncodedFrameQueue> queue_;
  std::unique_ptr<DecodeWorker> worker_;
  DecoderWatchdog watchdog_;
  StatBlock stats_;
};

}  // namespace olvo::feeder
