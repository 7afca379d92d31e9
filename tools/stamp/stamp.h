#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shared/pictures/nv12_planes.h"

// A frame number drawn into a picture as one strip of black and white blocks, readable after the picture was
// scaled (down to 640x360 and back), cropped to 4:3, letterboxed or pillarboxed, H.264-compressed and shifted
// in colour by a decoder that is not bit-exact.
//
// Layout: a mid-grey band across the whole width at the vertical centre; inside it, centred, a strip two
// thirds of the width wide made of 36 equal cells: white, black, the 24 low bits of the frame number (most
// significant first), 8 check bits (CRC-8 of the three number bytes), black, white. White is a one bit. The
// reader finds the strip's ends by the grey quiet zones on both sides, so it needs no knowledge of the scale
// or position, and it reads luma only.
namespace olvo::stamp {

// The stamp carries the frame number modulo 2^24.
inline constexpr std::uint32_t kValueMask = 0xFFFFFF;

// Smallest picture that takes a stamp.
inline constexpr std::uint32_t kMinWidth = 144;
inline constexpr std::uint32_t kMinHeight = 48;

// Draws the stamp of `frame` (its low 24 bits) over the picture's middle band; false, drawing nothing, when
// the picture is smaller than kMinWidth x kMinHeight or a plane does not hold its rows.
bool write_stamp(const nv12::WritablePlanes& picture, std::uint32_t frame);

// The stamped value (frame & kValueMask), or nothing when no stamp can be read with confidence or the luma
// plane does not hold its rows.
std::optional<std::uint32_t> read_stamp(const nv12::Planes& picture);

// The same on any 8-bit plane whose pixels are `pixel_step` bytes apart: a luma plane (step 1), or one
// channel of an RGBA or BGRA picture (step 4), since the stamp is colourless.
std::optional<std::uint32_t> read_stamp_plane(const std::uint8_t* first, std::size_t row_pitch,
                                              std::size_t pixel_step, std::uint32_t width,
                                              std::uint32_t height);

// The full frame number nearest to `previous` whose low 24 bits are `value` (never below 0): for counting
// frames across the stamp's wrap.
std::uint64_t unwrap(std::uint64_t previous, std::uint32_t value);

}  // namespace olvo::stamp
