/*
 * Checks, copies, converts and draws 8-bit NV12 pictures: a luma plane, then a half-height plane
 * of interleaved U and V bytes. The functions keep no state and work on memory the caller owns;
 * those returning bool check sizes first and write nothing to the caller's buffer when they return
 * false. The waiting picture is drawn as BGRA by render_backdrop and then goes through from_bgra,
 * while test_pattern writes the planes directly with the two fill helpers. Luma runs from 16 for
 * black to 235 for white, and chroma 128 means no colour.
 */
#include "shared/pictures/nv12_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "shared/pictures/nv12_scaler.h"

namespace olvo::nv12 {
namespace {

constexpr std::uint32_t kMaxSize = 16384;

std::uint64_t frame_bytes(std::uint32_t width, std::uint32_t height) {
  return nv12_bytes(width, height);
}

// Centre and radius in pixels of the reference size, colour channels from 0 to 255. A disc may
// reach past the picture's edge; render_backdrop clips it.
struct Disc {
  float x, y, radius, red, green, blue;
};
// At the 1920 x 1080 reference size, drawn in this order.
constexpr Disc kDiscs[] = {
    {203, 340, 163, 196, 214, 240},  {604, 816, 199, 222, 210, 242},  {890, 320, 116, 242, 228, 212},
    {1316, 665, 127, 196, 214, 240}, {1673, 264, 181, 200, 232, 222}, {1918, 891, 108, 222, 210, 242},
    {2, 1041, 90, 242, 228, 212},
};
constexpr float kBackground = 243;

}  // namespace

// Both sides must be even because one U and V pair covers 2 x 2 pixels.
bool is_valid_size(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && width <= kMaxSize && height >= 1 && height <= kMaxSize && width % 2 == 0 &&
         height % 2 == 0;
}

// Stricter than is_valid_size at the low end: test_pattern subtracts 64 from the unsigned width,
// which would wrap below that. The frame must have exactly the NV12 size.
bool is_valid_frame(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height) {
  return width >= 64 && height >= 64 && width % 2 == 0 && height % 2 == 0 &&
         frame.size() == frame_bytes(width, height);
}

bool plane_fits(std::uint64_t size, std::uint64_t pitch, std::uint64_t width, std::uint64_t rows) {
  return buffer_fits(size, pitch, width, rows);
}

// Copies the top left copy_width x copy_rows bytes and sets the rest of each destination row, and
// all further rows, to `fill`. Sizes that do not fit make it return without writing or reporting
// anything, so callers check beforehand.
void copy_plane(std::span<const std::uint8_t> source, std::uint64_t source_pitch,
                std::span<std::uint8_t> destination, std::uint64_t destination_pitch,
                std::uint64_t destination_rows, std::uint64_t copy_width, std::uint64_t copy_rows,
                std::uint8_t fill) {
  copy_rows = std::min(copy_rows, destination_rows);
  if (copy_width > destination_pitch ||
      !buffer_fits(destination.size(), destination_pitch, destination_pitch, destination_rows)) {
    return;
  }
  // With no rows to copy the source is not looked at, and the call is a plain fill.
  if (copy_rows > 0 && !buffer_fits(source.size(), source_pitch, copy_width, copy_rows)) return;
  for (std::uint64_t r = 0; r < destination_rows; ++r) {
    std::uint8_t* row = destination.data() + r * destination_pitch;
    if (r < copy_rows) {
      std::memcpy(row, source.data() + r * source_pitch, copy_width);
      std::memset(row + copy_width, fill, destination_pitch - copy_width);
    } else {
      std::memset(row, fill, destination_pitch);
    }
  }
}

// Crops or pads at the top left without scaling. A 1280 x 720 source in a 1920 x 1080 picture
// leaves 640 columns on the right and 360 rows at the bottom black; the other way round, only the
// top left 1280 x 720 pixels are kept.
bool copy_into(const Planes& s, std::span<std::uint8_t> destination, const PictureFormat& format) {
  const std::uint32_t dw = format.width;
  const std::uint32_t dh = format.height;
  if (format.pixels != PixelFormat::nv12 || !is_valid_size(dw, dh) || !is_valid_size(s.width, s.height) ||
      destination.size() != frame_bytes(dw, dh) ||
      !plane_fits(s.luma.size(), s.luma_pitch, s.width, s.height) ||
      !plane_fits(s.chroma.size(), s.chroma_pitch, s.width, s.height / 2)) {
    return false;
  }
  const std::uint64_t cw = std::min(dw, s.width);
  const std::uint64_t ch = std::min(dh, s.height);
  copy_plane(s.luma, s.luma_pitch, destination.first(format.plane_bytes()), dw, dh, cw, ch, 16);
  // A chroma row has half as many pairs at two bytes each, so its width in bytes equals the luma
  // width and only the row counts are halved.
  copy_plane(s.chroma, s.chroma_pitch, destination.subspan(format.chroma_offset()), dw, format.chroma_rows(),
             cw, ch / 2, 128);
  return true;
}

std::uint8_t clamp_u8(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Cuts the largest centred area with the output's shape, averages the luma in one box of source
// pixels per output pixel, and takes a single chroma pair near the middle of that box. The output
// has red in its first byte, unlike the BGRA used elsewhere here.
bool render_preview(const Planes& s, bool portrait, std::span<std::uint8_t> destination) {
  if (destination.size() != kPreviewBytes || !is_valid_size(s.width, s.height) ||
      !plane_fits(s.luma.size(), s.luma_pitch, s.width, s.height) ||
      !plane_fits(s.chroma.size(), s.chroma_pitch, s.width, s.height / 2)) {
    return false;
  }
  const PictureFormat output = preview_picture(portrait);
  const std::uint64_t ow = output.width;
  const std::uint64_t oh = output.height;
  const std::uint64_t w = s.width;
  const std::uint64_t h = s.height;
  std::uint64_t crop_w = w;
  std::uint64_t crop_h = h;
  // Compares the two shapes by cross-multiplying, which avoids rounding. For a 1920 x 1080 source
  // and a 9:16 output, crop_w is 1080 x 9 / 16 = 607 and x0 is 656.
  if (w * oh > h * ow) {
    crop_w = std::max<std::uint64_t>(h * ow / oh, 1);
  } else {
    crop_h = std::max<std::uint64_t>(w * oh / ow, 1);
  }
  const std::uint64_t x0 = (w - crop_w) / 2;
  const std::uint64_t y0 = (h - crop_h) / 2;

  // Column boxes are the same on every row.
  std::uint64_t xs[kPreviewLong];
  std::uint64_t xe[kPreviewLong];
  for (std::uint64_t ox = 0; ox < ow; ++ox) {
    xs[ox] = x0 + ox * crop_w / ow;
    // The end is exclusive, and a box has at least one column even when the source is smaller than
    // the output: 2 columns spread over 4 pixels give columns 0, 0, 1, 1. Without this, n below
    // could be zero.
    xe[ox] = std::max(x0 + (ox + 1) * crop_w / ow, xs[ox] + 1);
  }
  const std::uint8_t* luma = s.luma.data();
  const std::uint8_t* chroma = s.chroma.data();
  std::uint8_t* out = destination.data();
  for (std::uint64_t oy = 0; oy < oh; ++oy) {
    const std::uint64_t ys = y0 + oy * crop_h / oh;
    const std::uint64_t ye = std::max(y0 + (oy + 1) * crop_h / oh, ys + 1);
    // Half of ys + ye is the middle luma row, and half of that the chroma row: rows 4 to 8 give
    // row 3. As the height is even, the last box still stays inside the plane.
    const std::uint8_t* crow = chroma + (ys + ye) / 4 * s.chroma_pitch;
    for (std::uint64_t ox = 0; ox < ow; ++ox) {
      std::uint32_t sum = 0;
      for (std::uint64_t y = ys; y < ye; ++y) {
        const std::uint8_t* row = luma + y * s.luma_pitch;
        for (std::uint64_t x = xs[ox]; x < xe[ox]; ++x) sum += row[x];
      }
      const auto n = static_cast<std::uint32_t>((ye - ys) * (xe[ox] - xs[ox]));
      // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives 3.
      const int luma_value = static_cast<int>((sum + n / 2) / n);
      const std::uint64_t cx = (xs[ox] + xe[ox]) / 4;
      const int u = crow[2 * cx] - 128;
      const int v = crow[2 * cx + 1] - 128;
      // Factors are BT.709 limited-range ones times 256; the 128 added below rounds before the
      // shift. Luma 235 without colour gives (298 x 219 + 128) >> 8 = 255. Strong colours can
      // leave 0 to 255, hence the clamp.
      const int c = 298 * (luma_value - 16);
      std::uint8_t* px = out + (oy * ow + ox) * 4;
      px[0] = clamp_u8((c + 459 * v + 128) >> 8);
      px[1] = clamp_u8((c - 55 * u - 136 * v + 128) >> 8);
      px[2] = clamp_u8((c + 541 * u + 128) >> 8);
      px[3] = 255;
    }
  }
  return true;
}

Rgb read_rgb(const std::uint8_t* bgra, std::uint64_t stride, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = bgra + y * stride + std::uint64_t{x} * 4;
  return {p[2], p[1], p[0]};
}

// The destination may be larger than the frame; the surplus is left alone. The chroma loop reads
// one pixel to the right and one below, so it relies on even sizes.
bool from_bgra(std::span<const std::uint8_t> bgra, std::uint64_t stride, std::uint32_t width,
               std::uint32_t height, std::span<std::uint8_t> destination) {
  if (!is_valid_scaler_size(width, height) ||
      !buffer_fits(bgra.size(), stride, std::uint64_t{width} * 4, height) ||
      destination.size() < frame_bytes(width, height)) {
    return false;
  }
  std::uint8_t* y_plane = destination.data();
  std::uint8_t* uv_plane = destination.data() + std::uint64_t{width} * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb p = read_rgb(bgra.data(), stride, x, y);
      // The weights add up to 220, so white gives (56100 + 128) >> 8 = 219, plus 16 = 235. No
      // clamp is needed.
      y_plane[std::uint64_t{y} * width + x] =
          static_cast<std::uint8_t>(((47 * p.red + 157 * p.green + 16 * p.blue + 128) >> 8) + 16);
    }
  }
  for (std::uint32_t y = 0; y < height; y += 2) {
    for (std::uint32_t x = 0; x < width; x += 2) {
      const Rgb a = read_rgb(bgra.data(), stride, x, y);
      const Rgb b = read_rgb(bgra.data(), stride, x + 1, y);
      const Rgb c = read_rgb(bgra.data(), stride, x, y + 1);
      const Rgb d = read_rgb(bgra.data(), stride, x + 1, y + 1);
      const int rs = a.red + b.red + c.red + d.red;
      const int gs = a.green + b.green + c.green + d.green;
      const int bs = a.blue + b.blue + c.blue + d.blue;
      // The sums cover four pixels, so the shift by 10 divides by 256 for the weights and by 4 for
      // the average. Each set of weights adds up to zero, which puts every grey at exactly 128.
      const int u = ((112 * bs - 86 * gs - 26 * rs + 512) >> 10) + 128;
      const int v = ((112 * rs - 102 * gs - 10 * bs + 512) >> 10) + 128;
      std::uint8_t* out = uv_plane + std::uint64_t{y / 2} * width + x;
      out[0] = static_cast<std::uint8_t>(std::clamp(u, 16, 240));
      out[1] = static_cast<std::uint8_t>(std::clamp(v, 16, 240));
    }
  }
  return true;
}

std::uint8_t to_u8(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::round(value));
}

// Builds each row in floating point from the plain background, blends the soft-edged discs over
// it, and rounds only once at the end. Centres follow both scales, but radius and blur follow the
// width alone, so discs stay round in any picture shape.
bool render_backdrop(std::span<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
  if (width < 64 || height < 64 || width % 2 != 0 || height % 2 != 0 ||
      bgra.size() != std::uint64_t{width} * height * 4) {
    return false;
  }
  const float sx = static_cast<float>(width) / 1920.0f;
  const float sy = static_cast<float>(height) / 1080.0f;
  const float sigma = 16.0f * sx;
  const float fw = static_cast<float>(width);
  std::vector<float> row(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), kBackground);
    const float yc = static_cast<float>(y) + 0.5f;
    for (const Disc& disc : kDiscs) {
      const float dy = yc - sy * disc.y;
      const float r = sx * disc.radius;
      // Four sigmas outside the edge a disc's share is about 0.00003, too little to change a byte,
      // so pixels beyond are skipped.
      const float reach = r + 4.0f * sigma;
      if (std::fabs(dy) >= reach) continue;
      // Half the width of the reach circle on this row; the test above keeps the root's argument
      // positive.
      const float half = std::sqrt(reach * reach - dy * dy);
      const float cx = sx * disc.x;
      // Clamped before the conversion, since a negative float has no defined unsigned value. The
      // extra 1.0 rounds the exclusive end outwards.
      const auto x0 = static_cast<std::uint32_t>(std::clamp(cx - half, 0.0f, fw));
      const auto x1 = static_cast<std::uint32_t>(std::clamp(cx + half + 1.0f, 0.0f, fw));
      for (std::uint32_t x = x0; x < x1; ++x) {
        const float d = std::hypot(static_cast<float>(x) + 0.5f - cx, dy);
        const float t = (d - r) / (sigma * 1.4142135f);
        // Share of the disc at this pixel: near 1 well inside, 0.5 on the edge, near 0 outside.
        // The factor 0.9 then lets a tenth of what lies beneath show through, so the edge itself
        // gets 0.45.
        float a = std::erfc(t) * 0.5f;
        a *= 0.9f;
        float* v = &row[std::size_t{x} * 3];
        // Moves each channel towards the disc's colour by that share. Later discs blend over
        // earlier ones, so the order of kDiscs changes the result.
        v[0] += (disc.red - v[0]) * a;
        v[1] += (disc.green - v[1]) * a;
        v[2] += (disc.blue - v[2]) * a;
      }
    }
    std::uint8_t* out = bgra.data() + std::uint64_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* v = &row[std::size_t{x} * 3];
      out[4 * x] = to_u8(v[2]);
      out[4 * x + 1] = to_u8(v[1]);
      out[4 * x + 2] = to_u8(v[0]);
      out[4 * x + 3] = 255;
    }
  }
  return true;
}

bool render_waiting(std::span<std::uint8_t> frame, const PictureFormat& format) {
  const PictureFormat backdrop = format.as(PixelFormat::bgra);
  // Checked before the temporary BGRA picture is allocated, whose size follows from the format.
  if (format.pixels != PixelFormat::nv12 || !is_valid_frame(frame, format.width, format.height)) return false;
  std::vector<std::uint8_t> bgra(backdrop.bytes());
  if (!render_backdrop(bgra, format.width, format.height)) return false;
  return from_bgra(bgra, backdrop.stride(), format.width, format.height, frame);
}

// The run is cut at the row's end instead of wrapping into the next row: at width 100, a run of 40
// from column 80 sets 20 bytes. The last check covers the whole frame, so the caller must keep
// `row` within the luma plane.
void fill_luma_run(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t row,
                   std::uint32_t first_column, std::uint32_t length, std::uint8_t luma) {
  if (first_column >= width) return;
  const std::uint64_t n = std::min(width - first_column, length);
  const std::uint64_t at = std::uint64_t{row} * width + first_column;
  if (at + n > frame.size()) return;
  std::memset(frame.data() + at, luma, n);
}

// Takes everything after width x height bytes as chroma.
void fill_chroma_neutral(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t luma_bytes = std::uint64_t{width} * height;
  if (luma_bytes >= frame.size()) return;
  std::memset(frame.data() + luma_bytes, 128, frame.size() - luma_bytes);
}

// Draws a horizontal ramp, a bright bar that moves 16 columns per count, and the counter's low 16
// bits as boxes, so that a frame can be told from the next by eye or by reading its pixels.
bool test_pattern(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                  std::uint64_t counter) {
  if (!is_valid_frame(frame, width, height)) return false;
  // One ramp row from 16 at the left to 235 at the last column; the loop below copies it to the
  // other rows.
  for (std::uint64_t x = 0; x < width; ++x) frame[x] = static_cast<std::uint8_t>(x * 219 / (width - 1) + 16);
  for (std::uint32_t y = 1; y < height; ++y)
    std::memcpy(frame.data() + std::uint64_t{y} * width, frame.data(), width);
  // Widths below 80 leave no room for the bar to move: it stays at column 0.
  const std::uint64_t positions = (width - 64) / 16;
  // At width 1920 there are 116 positions, so counter 117 puts the bar at column 16. At the last
  // position it ends at column 1904, inside the picture.
  const auto bar_x = static_cast<std::uint32_t>(positions == 0 ? 0 : (counter % positions) * 16);
  for (std::uint32_t y = 0; y < height; ++y) fill_luma_run(frame, width, y, bar_x, 64, 235);
  if (height >= 80) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The highest bit is on the left. Counter 5 lights boxes 13 and 15, at columns 656 and 752.
      // The boxes are drawn after the bar so that it cannot hide them, and those beyond a narrow
      // picture's edge are cut or left out by fill_luma_run.
      const std::uint8_t value = (counter >> (15 - i)) & 1 ? 235 : 16;
      for (std::uint32_t y = 32; y < 80; ++y) fill_luma_run(frame, width, y, 32 + 48 * i, 40, value);
    }
  }
  fill_chroma_neutral(frame, width, height);
  return true;
}

}  // namespace olvo::nv12
