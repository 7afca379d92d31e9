#pragma once
// The feeder's view of an H.264 decoder. The decode thread owns the calls; the Media Foundation decoder
// implements it in the windows build (its HRESULTs travel as std::int32_t), tests put a scripted decoder in
// its place. A decoder is held by shared pointer because a decode thread that was given up keeps its own
// reference.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shared/pictures/nv12_planes.h"

namespace olvo::feeder {

// An HRESULT: negative values are failures.
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFFu);

// One decoded picture and its sample time in 100 ns units; the view is valid only during the call.
using PictureCallback = std::function<void(const olvo::nv12::Planes&, std::int64_t sample_time)>;

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // Called before every access unit with the stream's values; a no-op when they equal the configured ones.
  virtual HResult configure(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) = 0;
  // Delivers zero or more pictures to `picture` before it returns.
  virtual HResult feed(std::span<const std::uint8_t> access_unit, std::int64_t sample_time, bool keyframe,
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
inline constexpr std::uint32_t kHardwareDecoder = 0;
inline constexpr std::uint32_t kSoftwareDecoder = 1;

// How the decoder choice and the watchdog make decoders and learn the power source. The windows build's
// factory makes Media Foundation decoders (which print their own failures on stderr); tests count and script
// creations.
class DecoderFactory {
 public:
  virtual ~DecoderFactory() = default;
  // Kind 1 is the software decoder, any other kind hardware on the named GPU (empty: chosen by the power
  // source). Null on failure.
  virtual std::shared_ptr<VideoDecoder> create(std::uint32_t kind, std::wstring_view gpu_name) = 0;
  // True when the machine runs on battery; an unknown power state counts as mains power.
  virtual bool on_battery() = 0;
};

}  // namespace olvo::feeder
