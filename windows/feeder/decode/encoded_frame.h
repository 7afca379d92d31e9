#pragma once
// One access unit on its way from the session to the decode thread, with what the statistics and the CSV row
// need to know about it.
#include <cstdint>
#include <optional>
#include <vector>

namespace olvo::feeder {

struct EncodedFrame {
  std::vector<std::uint8_t> bytes;  // Annex B; keyframes carry the parameter sets in front
  bool keyframe = false;
  std::uint32_t sequence = 0;                   // the phone's frame number
  std::uint64_t capture_us = 0;                 // phone clock; times 10 it is the decoder's sample time
  std::optional<std::int64_t> clock_offset_us;  // phone clock minus PC clock at arrival, when known
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 0;
  bool reordering = false;       // the pictures come in decoding order (B-frames), see VideoDecoder
  const char* source = "?";      // "back", "front", "pattern" or "?"
  std::uint64_t wire_bytes = 0;  // VIDEO_FRAME payload length (NAL unit area + 28)
  std::uint32_t camera_drops = 0;
  std::uint32_t drop_reasons = 0;
  std::uint32_t capture_delay_us = 0;
  std::uint32_t exposure_us = 0;
  std::uint32_t encode_us = 0;
  std::optional<std::int64_t>
      arrival_latency_us;  // arrival minus capture on the PC clock, when the offset is known
};

}  // namespace olvo::feeder
