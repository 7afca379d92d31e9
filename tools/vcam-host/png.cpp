/*
 * Encodes RGB pixels as a PNG in memory and converts NV12 or YUY2 frames into the packed RGB rows
 * the encoder takes. encode_png passes the picture through three buffers: filtered rows, the zlib
 * stream around them, and the output, where chunk frames each part with its length and CRC. Both
 * converters only locate the luma and the shared chroma of a pixel and leave the arithmetic to
 * yuv_pixel. The CRC table is the one piece of shared state, built on first use and only read
 * afterwards.
 */
#include "png.h"

#include <algorithm>
#include <array>

namespace olvo::host {

namespace {

const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // This CRC takes the lowest bit first, so the polynomial is in its bit-reversed form and the
      // shift goes right.
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Highest byte first, as PNG fields and the Adler-32 need; the stored-block lengths in encode_png
// are lowest byte first and so don't use this.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so the start is taken after the length is
  // written. It is an index because the inserts may reallocate the buffer.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

std::uint8_t clamp(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Fixed point in 1/256 steps, with 128 added to round. For y = 235 and neutral chroma: 298 * 219 =
// 65262, plus 128 is 65390, and >> 8 gives 255.
void yuv_pixel(int y, int u, int v, std::uint8_t* rgb) {
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  rgb[0] = clamp((c + 409 * e + 128) >> 8);
  rgb[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = clamp((c + 516 * d + 128) >> 8);
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  // Inverting on entry and exit lets a caller pass an earlier result as crc and continue over the
  // next bytes.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = crc_table()[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<std::uint8_t> encode_png(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  // The raw image: each row behind filter type 0.
  const std::size_t row = std::size_t{width} * 3;
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb + y * row, rgb + (y + 1) * row);
  }

  // zlib stream: header, stored blocks of at most 65535 bytes, Adler-32 of the raw data.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t at = 0;
  // The body runs at least once, so even an empty picture gets the final block that the stream
  // must end with.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length is repeated as its complement: n = 7 is written as 07 00 F8 FF.
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter method, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> nv12_to_rgb(const std::uint8_t* y, std::size_t y_pitch, const std::uint8_t* uv,
                                      std::size_t uv_pitch, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t col = 0; col < width; ++col) {
      const std::uint8_t* chroma = uv + (row / 2) * uv_pitch + (col / 2) * 2;
      yuv_pixel(y[row * y_pitch + col], chroma[0], chroma[1], &rgb[(std::size_t{row} * width + col) * 3]);
    }
  }
  return rgb;
}

std::vector<std::uint8_t> yuy2_to_rgb(const std::uint8_t* pixels, std::size_t pitch, std::uint32_t width,
                                      std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t col = 0; col < width; ++col) {
      // Four bytes Y0 U Y1 V serve two pixels: column 3 uses the group at byte 4 and its luma at
      // byte 6. An odd width still reads a whole last group.
      const std::uint8_t* pair = pixels + row * pitch + (col / 2) * 4;
      yuv_pixel(pair[(col % 2) * 2], pair[1], pair[3], &rgb[(std::size_t{row} * width + col) * 3]);
    }
  }
  return rgb;
}

}  // namespace olvo::host
