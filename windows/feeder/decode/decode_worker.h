#pragma once
// One decode thread: takes access units from the frame queue, feeds them to the decoder and copies every
// picture into the camera (and, while the app window shows it, the preview), keeping the decode statistics
// and a CSV row per frame. A thread stuck inside the decoder can be given up (abandoned) without blocking the
// session: it keeps its own references to the decoder, the queue and its state, and once given up it writes
// nothing anywhere.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "feeder/camera/camera_port.h"
#include "feeder/base/feeder_clock.h"
#include "feeder/program/control_command.h"
#include "feeder/program/csv_writer.h"
#include "feeder/decode/encoded_frame.h"
#include "feeder/decode/frame_queue.h"
#include "feeder/base/output_sink.h"
#include "feeder/camera/preview_port.h"
#include "feeder/session/stats.h"
#include "feeder/decode/video_decoder.h"

namespace olvo::feeder {

using EncodedFrameQueue = FrameQueue<EncodedFrame>;

// What a decode thread reads besides its frames. The clock and the console must outlive every thread, also
// those given up (the process's own do).
struct DecodeEnv {
  Clock* clock = &system_clock();
  Console console{};
  bool (*preview_wanted)() = &feeder::preview_wanted;
  // How long the pipeline waits for a thread to stop before it gives it up.
  std::uint32_t stop_wait_ms = 1000;
};

// Decode threads given up that are still inside a decoder call, in the whole process.
std::uint32_t abandoned_decoders();

class DecodeWorker {
 public:
  DecodeWorker(std::shared_ptr<VideoDecoder> decoder, std::shared_ptr<EncodedFrameQueue> queue,
               CameraPort* camera, PreviewPort* preview, CsvWriter* csv, std::uint32_t stall_ms,
               const DecodeEnv& env = {});
  // Stops the thread, waiting env.stop_wait_ms, and gives it up when it does not end. Does not close the
  // queue.
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // True when the thread ended within the time-out and was joined.
  bool stop(std::uint32_t timeout_ms);
  void abandon();
  // When the running decoder call began; 0 while none runs.
  std::uint64_t pending_since() const;
  bool take_keyframe_wanted();
  StatBlock take_stats();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace olvo::feeder
