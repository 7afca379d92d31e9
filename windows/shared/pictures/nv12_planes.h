#pragma once

// The one view of an NV12 picture that the pixel code passes around: the decoder hands its pictures over in
// it, the copy into a camera slot and the preview conversion read it, the frame stamp of the test tools reads
// and writes it.

#include <algorithm>
#include <cstdint>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>

#include "shared/pictures/picture_format.h"

namespace olvo::nv12 {

// The luma plane and the chroma plane (height / 2 rows of width bytes of interleaved U, V pairs), each with
// its pitch, the bytes from one row to the next. Does not own the memory and checks nothing itself: the code
// that reads a view checks that its planes hold the rows they promise (plane_fits). Byte is const for a
// picture that is read (Planes) and mutable for one that is written (WritablePlanes); a writable view passes
// wherever a read-only one is taken.
template <class Byte>
struct BasicPlanes {
  std::span<Byte> luma;
  std::uint64_t luma_pitch = 0;
  std::span<Byte> chroma;
  std::uint64_t chroma_pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  constexpr operator BasicPlanes<const Byte>() const requires(!std::is_const_v<Byte>) {
    return {luma, luma_pitch, chroma, chroma_pitch, width, height};
  }
};

using Planes = BasicPlanes<const std::uint8_t>;
using WritablePlanes = BasicPlanes<std::uint8_t>;

// Portrait when taller than wide, as PictureFormat tells it: the camera frame and the preview of a decoded
// picture take its orientation.
template <class Byte>
constexpr bool is_portrait(const BasicPlanes<Byte>& picture) {
  return PictureFormat{PixelFormat::nv12, picture.width, picture.height}.portrait();
}

// The planes of one NV12 buffer over contiguous bytes that outlive the view (writable unless the bytes are
// const): rows `pitch` bytes apart in both planes, the chroma plane beginning after `luma_rows` rows (a
// decoder's buffer may hold more rows than the picture shows) and taking the rest of the bytes. Bytes that
// end within the luma plane give a short luma plane and an empty chroma plane, which every reader refuses.
template <class Bytes>
requires std::ranges::borrowed_range<Bytes>
constexpr auto planes_in(Bytes&& buffer, std::uint64_t pitch, std::uint64_t luma_rows, std::uint32_t width,
                         std::uint32_t height) {
  const std::span bytes(buffer);
  using Byte = typename decltype(bytes)::element_type;
  const std::uint64_t luma_bytes = std::min<std::uint64_t>(pitch * luma_rows, bytes.size());
  return BasicPlanes<Byte>{bytes.first(luma_bytes), pitch, bytes.subspan(luma_bytes), pitch, width, height};
}

// The planes of a packed frame of width x height: rows without padding, the chroma plane right after the luma
// plane.
template <class Bytes>
requires std::ranges::borrowed_range<Bytes>
constexpr auto packed_planes(Bytes&& frame, std::uint32_t width, std::uint32_t height) {
  return planes_in(std::forward<Bytes>(frame), width, height, width, height);
}

// The same for a frame of a known format (NV12).
template <class Bytes>
requires std::ranges::borrowed_range<Bytes>
constexpr auto packed_planes(Bytes&& frame, const PictureFormat& format) {
  return packed_planes(std::forward<Bytes>(frame), format.width, format.height);
}

}  // namespace olvo::nv12
