#pragma once
// The feeder's view of an H.264 decoder. The decode thread owns the calls; the Media Foundation decoder
// implements it in the windows build (its HRESULTs travel as a failure's code), tests put a scripted decoder
// in its place. A decoder is held by shared pointer because a decode thread that was given up keeps its own
// reference.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "shared/pictures/nv12_planes.h"
#include "shared/result.h"

namespace olvo::feeder {

// The decoder's step that failed; the failure's code is its HRESULT.
enum class DecodeStep : std::uint8_t { configure, feed };
using DecodeResult = olvo::Result<std::monostate, DecodeStep>;

// E_UNEXPECTED: the code of a step that threw, or whose picture could not be delivered.
inline constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x8000FFFFu);

// A decoder's answer as Media Foundation gives it: a negative HRESULT fails `step`.
inline DecodeResult decode_result(DecodeStep step, std::int32_t hresult) {
  if (hresult < 0) return olvo::Failure<DecodeStep>{step, hresult, {}};
  return std::monostate{};
}

// The HRESULT a result stands for: 0 for a success.
inline std::int32_t hresult_of(const DecodeResult& result) {
  return result.ok() ? 0 : result.failure().code;
}

// One decoded picture and its sample time in 100 ns units; the view is valid only during the call.
using PictureCallback = std::function<void(const olvo::nv12::Planes&, std::int64_t sample_time)>;

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // Called before every access unit with the stream's values; a no-op when they equal the configured ones.
  virtual DecodeResult configure(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) = 0;
  // Delivers zero or more pictures to `picture` before it returns.
  virtual DecodeResult feed(std::span<const std::uint8_t> access_unit, std::int64_t sample_time, bool keyframe,
                            const PictureCallback& picture) = 0;
  virtual void flush() = 0;
  // Whether the stream's pictures come in decoding order and must be put back into display order (B-frames):
  // a decoder that puts each picture out at once would show them out of order. Applies from the next
  // configure, which then starts the stream anew.
  virtual void set_reordering(bool reordering) = 0;
  // "software", or "hardware, " + the adapter and why it was chosen; shown in console lines.
  virtual const std::wstring& description() const = 0;
};

// Decoder kinds as the command line asks for them.
enum class DecoderKind : std::uint8_t { hardware, software };

// How the decoder choice and the watchdog make decoders and learn the power source. The windows build's
// factory makes Media Foundation decoders (which print their own failures on stderr); tests count and script
// creations.
class DecoderFactory {
 public:
  virtual ~DecoderFactory() = default;
  // The software decoder, or hardware on the named GPU (empty: chosen by the power source). Null on failure.
  virtual std::shared_ptr<VideoDecoder> create(DecoderKind kind, std::wstring_view gpu_name) = 0;
  // True when the machine runs on battery; an unknown power state counts as mains power.
  virtual bool on_battery() = 0;
};

}  // namespace olvo::feeder
