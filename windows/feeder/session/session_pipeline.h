#pragma once
// The decoding of one connection as its session drives it: the bounded frame queue in front of the decode
// thread, the watchdog and the decode side's statistics. The decode pipeline implements it
// (decode_pipeline.h); tests put a recording fake in its place. Every call is made on the session's thread.
#include <cstdint>
#include <vector>

#include "feeder/decode/encoded_frame.h"
#include "feeder/session/stats.h"

namespace olvo::feeder {

class SessionPipeline {
 public:
  // What the session does after a watchdog tick.
  enum class Check : std::uint8_t {
    nothing = 0,
    want_keyframe = 1,   // ask the phone for a keyframe (the decoder, the queue or a new decoder needs one)
    decoder_failed = 2,  // no decoder is left: the session ends
  };

  virtual ~SessionPipeline() = default;
  // The watchdog, once per pass of the session loop (about every 50 ms).
  virtual Check check(std::uint64_t now_us) = 0;
  // Queues one access unit; frames the queue drops (this one included) are appended to `dropped`, oldest
  // first. True when a keyframe is needed.
  virtual bool push(EncodedFrame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
                    std::vector<EncodedFrame>& dropped) = 0;
  // The decode side's counters since the previous snapshot.
  virtual StatBlock stats_snapshot() = 0;
  // End of the connection: the decode thread is stopped, or left behind when it does not stop in time.
  virtual void finish() = 0;
};

}  // namespace olvo::feeder
