#pragma once
// Decoding of one connection: the frame queue the session pushes into, the current decode thread and the
// watchdog that replaces a stuck decoder with a software one and later goes back to the original. Every
// operation runs on the session's thread; the decode thread is reached only through the worker.
#include <cstdint>
#include <memory>

#include "feeder/decode/decode_worker.h"
#include "feeder/decode/decoder_choice.h"
#include "feeder/decode/decoder_watchdog.h"

namespace olvo::feeder {

class DecodePipeline {
 public:
  enum class Check { nothing = 0, want_keyframe = 1, decoder_failed = 2 };

  DecodePipeline(DecoderChoice& choice, CameraPort* camera, PreviewPort* preview, CsvWriter* csv,
                 const DecodeEnv& env = {});
  ~DecodePipeline();
  DecodePipeline(const DecodePipeline&) = delete;
  DecodePipeline& operator=(const DecodePipeline&) = delete;

  // The session loop's watchdog tick (every turn, about every 50 ms).
  Check check(std::uint64_t now_us);
  // The kept statistics of replaced workers merged with the current worker's; both are reset.
  StatBlock stats_snapshot();
  // End of the session: closes the queue and stops the worker, leaving it behind when it does not stop in
  // time.
  void finish();

  const std::shared_ptr<EncodedFrameQueue>& queue() const { return queue_; }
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
