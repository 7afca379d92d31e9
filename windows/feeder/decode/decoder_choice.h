#pragma once
// The decoder kept across connections: which kind was asked for, the current decoder, whether it is the
// software replacement of a stuck or missing one, and the power source it was chosen for.
#include <cstdint>
#include <memory>
#include <string>

#include "feeder/base/output_sink.h"
#include "feeder/decode/video_decoder.h"

namespace olvo::feeder {

class DecoderChoice {
 public:
  DecoderChoice(DecoderFactory& factory, DecoderKind kind, std::wstring gpu_name, std::uint32_t stall_ms,
                Console console = {})
      : factory_(&factory),
        kind_(kind),
        gpu_name_(std::move(gpu_name)),
        stall_ms_(stall_ms),
        console_(console) {}

  // The first decoder, at start-up; false when it cannot be made.
  bool create();
  // Once per connection: keeps the decoder, or makes a new one when the power source changed or the current
  // one is a fallback (only once no given-up thread is stuck). False when no decoder at all can be had.
  bool ensure();

  // Makes a decoder of the configured kind, or a software one, and prints "Decoder: ..." on success.
  std::shared_ptr<VideoDecoder> make(bool software);

  std::shared_ptr<VideoDecoder> decoder;
  bool fallback = false;
  bool on_battery = false;

  DecoderKind kind() const { return kind_; }
  std::uint32_t stall_ms() const { return stall_ms_; }
  DecoderFactory& factory() { return *factory_; }
  const Console& console() const { return console_; }
  const std::wstring& gpu_name() const { return gpu_name_; }

 private:
  DecoderFactory* factory_;
  DecoderKind kind_;
  std::wstring gpu_name_;
  std::uint32_t stall_ms_;
  Console console_;
};

}  // namespace olvo::feeder
