#pragma once

// The ten media types that the camera offers, in offer order (the first is current when the stream is made).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace olvo::vcam {

inline constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

// A video subtype GUID's first word; the rest is the same for every FOURCC subtype.
inline constexpr std::uint32_t kFourccNv12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t kFourccYuy2 = fourcc('Y', 'U', 'Y', '2');

enum class PixelLayout : std::uint8_t { nv12 = 0, yuy2 = 1 };

struct OfferedType {
  std::uint32_t subtype;  // FOURCC
  std::uint32_t width;
  std::uint32_t height;
  PixelLayout layout;
  std::uint32_t bits_per_pixel;

  bool portrait() const { return height > width; }
  std::uint32_t default_stride() const { return layout == PixelLayout::yuy2 ? 2 * width : width; }
  std::uint32_t average_bitrate() const { return bits_per_pixel * width * height * kFrameRate; }

  static constexpr std::uint32_t kFrameRate = 30;
};

inline constexpr std::array<OfferedType, 10> offered_types{{
    {kFourccNv12, 1920, 1080, PixelLayout::nv12, 12},
    {kFourccNv12, 1280, 720, PixelLayout::nv12, 12},
    {kFourccNv12, 640, 480, PixelLayout::nv12, 12},
    {kFourccYuy2, 1920, 1080, PixelLayout::yuy2, 16},
    {kFourccYuy2, 1280, 720, PixelLayout::yuy2, 16},
    {kFourccYuy2, 640, 480, PixelLayout::yuy2, 16},
    {kFourccNv12, 1080, 1920, PixelLayout::nv12, 12},
    {kFourccNv12, 720, 1280, PixelLayout::nv12, 12},
    {kFourccYuy2, 1080, 1920, PixelLayout::yuy2, 16},
    {kFourccYuy2, 720, 1280, PixelLayout::yuy2, 16},
}};

// What a media type says about itself; a field it does not carry is empty.
struct TypeDescription {
  std::optional<std::uint32_t> subtype;  // FOURCC; empty also for a subtype that is no FOURCC
  std::optional<std::uint32_t> width, height;
  std::optional<std::uint32_t> rate_numerator, rate_denominator;
};

// The row a type matches: subtype, frame size and exactly 30/1 frames a second; nothing else is compared.
std::optional<std::size_t> find_offered_type(const TypeDescription& type);

}  // namespace olvo::vcam
