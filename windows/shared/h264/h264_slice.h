#pragma once
// What the start of a coded slice says about the stream: a B slice in a stream that does not rule reordering
// out means its pictures come in decoding order and must be put back into display order.
#include <cstdint>
#include <optional>
#include <span>

namespace olvo::h264 {

// slice_type (0 to 9) of a coded slice NAL unit (NAL types 1 and 5), header byte included, no start code.
// Nothing for other units and for a header too short or malformed to say.
std::optional<std::uint32_t> slice_type(std::span<const std::uint8_t> nal);

// slice_type 1 or 6.
bool is_b_slice(std::span<const std::uint8_t> nal);

// Whether a VIDEO_FRAME's NAL units, each behind a 4-byte big-endian length, hold a B slice. A malformed list
// holds none past its fault.
bool has_b_slice(std::span<const std::uint8_t> nals);

}  // namespace olvo::h264
