#pragma once

// A small PNG writer for the camera host's pictures: 8-bit RGB, no filtering, the image data in stored
// (uncompressed) deflate blocks, so it needs no compression library. Also the YUV to RGB conversion of the
// camera's two pixel layouts (BT.601, limited range).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace olvo::host {

// The PNG file of a width x height RGB picture (rgb holds width * height * 3 bytes, rows top to bottom).
std::vector<std::uint8_t> encode_png(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);

// RGB of an NV12 picture (Y plane, then interleaved UV at half resolution) or of a YUY2 picture.
std::vector<std::uint8_t> nv12_to_rgb(const std::uint8_t* y, std::size_t y_pitch, const std::uint8_t* uv,
                                      std::size_t uv_pitch, std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> yuy2_to_rgb(const std::uint8_t* pixels, std::size_t pitch, std::uint32_t width,
                                      std::uint32_t height);

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace olvo::host
