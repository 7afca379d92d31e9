#pragma once

// Pixel work besides scaling: the decoder's picture view, copying a decoded picture into a camera slot, the
// preview conversion to RGBA, BGRA to NV12, the soft backdrop and waiting picture, and the test pattern.
// Every function that returns bool writes nothing when its checks fail.

#include <cstdint>
#include <span>

#include "shared/pictures/nv12_planes.h"
#include "shared/pictures/picture_format.h"

namespace olvo::nv12 {

// The preview picture's sides and bytes, the same in both orientations.
inline constexpr std::uint32_t kPreviewLong = kPreviewPicture.width;
inline constexpr std::uint32_t kPreviewShort = kPreviewPicture.height;
inline constexpr std::uint64_t kPreviewBytes = kPreviewPicture.bytes();
static_assert(kPreviewLong >= kPreviewShort);

struct Rgb {
  int red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 1..16384 by 1..16384, both even.
bool is_valid_size(std::uint32_t width, std::uint32_t height);
// At least 64 x 64, even, and exactly nv12_bytes(width, height) bytes.
bool is_valid_frame(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height);
// pitch >= width and size >= (rows - 1) * pitch + width, without overflow.
bool plane_fits(std::uint64_t size, std::uint64_t pitch, std::uint64_t width, std::uint64_t rows);

// The source's top-left part into a packed frame of the given format (NV12); margins black (luma 16, chroma
// 128).
bool copy_into(const Planes& source, std::span<std::uint8_t> destination, const PictureFormat& format);
void copy_plane(std::span<const std::uint8_t> source, std::uint64_t source_pitch,
                std::span<std::uint8_t> destination, std::uint64_t destination_pitch,
                std::uint64_t destination_rows, std::uint64_t copy_width, std::uint64_t copy_rows,
                std::uint8_t fill);

// The preview picture (preview_picture(portrait): RGBA) of the centre of the picture, BT.709 limited range.
bool render_preview(const Planes& source, bool portrait, std::span<std::uint8_t> destination);
std::uint8_t clamp_u8(int value);

bool from_bgra(std::span<const std::uint8_t> bgra, std::uint64_t stride, std::uint32_t width,
               std::uint32_t height, std::span<std::uint8_t> destination);
Rgb read_rgb(const std::uint8_t* bgra, std::uint64_t stride, std::uint32_t x, std::uint32_t y);

// The soft background of the waiting pictures into packed BGRA rows.
bool render_backdrop(std::span<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);
// Rounded half away from zero, clamped to 0..255.
std::uint8_t to_u8(float value);
// The camera's own waiting picture: the backdrop as a packed frame of the given format (NV12).
bool render_waiting(std::span<std::uint8_t> frame, const PictureFormat& format);

// A grey ramp with a moving bar and the counter's low 16 bits as blocks.
bool test_pattern(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                  std::uint64_t counter);
void fill_luma_run(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t row,
                   std::uint32_t first_column, std::uint32_t length, std::uint8_t luma);
void fill_chroma_neutral(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height);

}  // namespace olvo::nv12
