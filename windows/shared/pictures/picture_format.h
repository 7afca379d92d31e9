#pragma once

// The pictures that olvo's processes hand each other, each defined here once: the camera exchange's frame
// (packed NV12, 1920x1080, or 1080x1920 when the phone is held upright) and the preview's picture (RGBA,
// 640x360, or 360x640); the camera's samples take the sizes it offers, in NV12 or YUY2. A picture's format is
// one value, pixel layout and size, from which its orientation, row stride, plane offsets and byte count all
// follow; writers and readers on either side of a section take them from here, so a change of size reaches
// every one of them through the compiler.

#include <cstdint>

namespace olvo {

enum class PixelFormat : std::uint8_t {
  nv12,  // a luma plane of width x height bytes, then height / 2 rows of width bytes of U, V pairs
  yuy2,  // one plane, 2 bytes a pixel: each pair of pixels is Y0, U, Y1, V
  rgba,  // 4 bytes a pixel: red, green, blue, alpha
  bgra,  // 4 bytes a pixel: blue, green, red, alpha
};

// Portrait: taller than wide. A square picture counts as landscape.
enum class Orientation : std::uint8_t { landscape, portrait };

constexpr Orientation orientation_of(bool portrait) {
  return portrait ? Orientation::portrait : Orientation::landscape;
}

// A picture with packed rows (no padding between them).
struct PictureFormat {
  PixelFormat pixels = PixelFormat::nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  constexpr Orientation orientation() const {
    return height > width ? Orientation::portrait : Orientation::landscape;
  }
  constexpr bool portrait() const { return orientation() == Orientation::portrait; }
  // The same picture turned to the given orientation: width and height swapped when it is the other one.
  constexpr PictureFormat in(Orientation o) const {
    return o == orientation() ? *this : PictureFormat{pixels, height, width};
  }
  constexpr PictureFormat in(bool portrait_wanted) const { return in(orientation_of(portrait_wanted)); }
  // The same size in another pixel format.
  constexpr PictureFormat as(PixelFormat p) const { return {p, width, height}; }

  // Bytes of one pixel in the first (NV12: the luma) plane.
  constexpr std::uint32_t pixel_bytes() const {
    return pixels == PixelFormat::nv12 ? 1 : pixels == PixelFormat::yuy2 ? 2 : 4;
  }
  // Bytes from one row to the next, in every plane.
  constexpr std::uint64_t stride() const { return std::uint64_t{width} * pixel_bytes(); }
  // The first plane: the luma plane of NV12, the whole picture otherwise.
  constexpr std::uint64_t plane_bytes() const { return stride() * height; }
  // NV12's chroma plane begins right after the luma plane.
  constexpr std::uint64_t chroma_offset() const { return plane_bytes(); }
  constexpr std::uint64_t chroma_rows() const { return pixels == PixelFormat::nv12 ? height / 2 : 0; }
  constexpr std::uint64_t chroma_bytes() const { return stride() * chroma_rows(); }
  constexpr std::uint64_t bytes() const { return plane_bytes() + chroma_bytes(); }
  // Rows of every plane, one after the other.
  constexpr std::uint64_t rows() const { return height + chroma_rows(); }

  friend constexpr bool operator==(const PictureFormat&, const PictureFormat&) = default;
};

// NV12's size rule: `row_bytes`-byte rows (the width, or a decoder's pitch), `height` luma rows, then half as
// many chroma rows.
constexpr std::uint64_t nv12_bytes(std::uint32_t row_bytes, std::uint32_t height) {
  return PictureFormat{PixelFormat::nv12, row_bytes, height}.bytes();
}

// The camera exchange's frame as the feeder writes it and the camera library reads it: landscape, or turned
// when the slot's portrait word is 1.
inline constexpr PictureFormat kExchangeFrame{PixelFormat::nv12, 1920, 1080};
constexpr PictureFormat exchange_frame(bool portrait) {
  return kExchangeFrame.in(portrait);
}

// The largest video that a phone may be asked for or announce, and so the largest picture that is scaled.
inline constexpr PictureFormat kLargestVideo{PixelFormat::nv12, 7680, 4320};

// The preview section's picture as the feeder renders it and the app window shows it.
inline constexpr PictureFormat kPreviewPicture{PixelFormat::rgba, 640, 360};
constexpr PictureFormat preview_picture(bool portrait) {
  return kPreviewPicture.in(portrait);
}

// Both orientations fill the same slot, so a slot's size never depends on its portrait word.
static_assert(exchange_frame(true).bytes() == kExchangeFrame.bytes());
static_assert(preview_picture(true).bytes() == kPreviewPicture.bytes());
// NV12's chroma halves both directions: the sizes must be even.
static_assert(kExchangeFrame.width % 2 == 0 && kExchangeFrame.height % 2 == 0);
// YUY2 shares one U, V pair between two pixels of a row: 16 bits a pixel, against NV12's 12.
static_assert(kExchangeFrame.as(PixelFormat::yuy2).bytes() * 8 == 16 * kExchangeFrame.plane_bytes());
static_assert(kExchangeFrame.bytes() * 8 == 12 * kExchangeFrame.plane_bytes());

}  // namespace olvo
