#pragma once

// The ten media types that the camera offers, in offer order (the first is current when the stream is made).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "shared/pictures/picture_format.h"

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

// The subtype of a media type of the given pixel format; 0 for a format that the camera does not offer.
constexpr std::uint32_t subtype_of(PixelFormat pixels) {
  switch (pixels) {
    case PixelFormat::nv12:
      return kFourccNv12;
    case PixelFormat::yuy2:
      return kFourccYuy2;
    case PixelFormat::rgba:
    case PixelFormat::bgra:
      break;
  }
  return 0;
}

// One offered media type: its pictures, at kFrameRate frames a second.
struct OfferedType {
  PictureFormat format;

  constexpr std::uint32_t subtype() const { return subtype_of(format.pixels); }
  // Every bit of every picture: NV12 has 12 bits a pixel, YUY2 16.
  constexpr std::uint32_t average_bitrate() const {
    return static_cast<std::uint32_t>(format.bytes() * 8 * kFrameRate);
  }

  static constexpr std::uint32_t kFrameRate = 30;
};

inline constexpr std::array<OfferedType, 10> offered_types{{
    {{PixelFormat::nv12, 1920, 1080}},
    {{PixelFormat::nv12, 1280, 720}},
    {{PixelFormat::nv12, 640, 480}},
    {{PixelFormat::yuy2, 1920, 1080}},
    {{PixelFormat::yuy2, 1280, 720}},
    {{PixelFormat::yuy2, 640, 480}},
    {{PixelFormat::nv12, 1080, 1920}},
    {{PixelFormat::nv12, 720, 1280}},
    {{PixelFormat::yuy2, 1080, 1920}},
    {{PixelFormat::yuy2, 720, 1280}},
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
