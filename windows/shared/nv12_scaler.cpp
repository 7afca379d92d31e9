#include "shared/nv12_scaler.h"

#include <algorithm>
#include <cstring>

namespace olvo::nv12 {
namespace {

constexpr std::uint32_t kMaxWidth = 7680;
constexpr std::uint32_t kMaxHeight = 4320;

// The bilinear value ((256 - fy) * ((256 - fx) * a0 + fx * b0) + fy * ((256 - fx) * a1 + fx * b1) + 32768) >> 16 is
// linear in every sample, so it is computed exactly as a vertical blend of whole source rows first (at most
// 256 * 255, kept in 16 bits), then a horizontal blend of the blended row: the same integer before the one rounding
// shift, so the same result to the bit, with the vertical pass running over contiguous bytes.
void blend_rows(const std::uint8_t* row0, const std::uint8_t* row1, std::uint32_t fy, std::size_t count,
                std::uint16_t* out) {
  const auto w0 = static_cast<std::uint16_t>(256 - fy);
  const auto w1 = static_cast<std::uint16_t>(fy);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint16_t>(w0 * row0[i] + w1 * row1[i]);
  }
}

// One horizontal tap as offsets into the blended row (for the first wanted offset) and its weight.
struct Column {
  std::uint32_t a, b, fx;
};

// Writes one destination row from a source row: N = 1 for a single plane, N = 2 for U and V of an interleaved plane,
// which share their taps one byte apart. T is uint16_t for a vertically blended row (weights 256 * 256, so shift 16)
// or uint8_t for a row that needs no vertical blend (fraction 0): (256 * x + 32768) >> 16 equals (x + 128) >> 8.
template <typename T, int N>
void blend_columns(const T* v, const Column* cols, std::uint32_t count, std::uint8_t* out, std::size_t dstep,
                   const std::uint32_t* src_offsets, const std::uint32_t* dest_offsets) {
  constexpr int kShift = sizeof(T) == 2 ? 16 : 8;
  constexpr std::uint32_t kHalf = 1u << (kShift - 1);
  const T* v0 = v + src_offsets[0];
  std::uint8_t* o0 = out + dest_offsets[0];
  if constexpr (N == 1) {
    for (std::uint32_t c = 0; c < count; ++c) {
      const Column t = cols[c];
      o0[c * dstep] = static_cast<std::uint8_t>(((256 - t.fx) * v0[t.a] + t.fx * v0[t.b] + kHalf) >> kShift);
    }
  } else {
    const T* v1 = v + src_offsets[1];
    std::uint8_t* o1 = out + dest_offsets[1];
    for (std::uint32_t c = 0; c < count; ++c) {
      const Column t = cols[c];
      const std::uint32_t w0 = 256 - t.fx;
      o0[c * dstep] = static_cast<std::uint8_t>((w0 * v0[t.a] + t.fx * v0[t.b] + kHalf) >> kShift);
      o1[c * dstep] = static_cast<std::uint8_t>((w0 * v1[t.a] + t.fx * v1[t.b] + kHalf) >> kShift);
    }
  }
}

template <typename T>
void blend_row(const T* v, const std::vector<Column>& cols, const DestPlane& dest, std::uint8_t* out,
               std::span<const std::uint32_t> src_offsets, std::span<const std::uint32_t> dest_offsets) {
  if (src_offsets.size() == 2) {
    blend_columns<T, 2>(v, cols.data(), dest.width, out, dest.step, src_offsets.data(), dest_offsets.data());
  } else {
    blend_columns<T, 1>(v, cols.data(), dest.width, out, dest.step, src_offsets.data(), dest_offsets.data());
  }
}

// Resamples the elements at the given offsets (one, or U and V together of an interleaved plane) of source
// rectangle s into destination elements of step dest.step at the matching offsets.
void resample(const SourcePlane& src, const Rect& s, const DestPlane& dest, std::span<const std::uint32_t> src_offsets,
              std::span<const std::uint32_t> dest_offsets) {
  if (dest.width == 0 || dest.height == 0 || s.width == 0) return;
  const std::vector<Tap> tx = make_taps(s.width, dest.width);
  const std::vector<Tap> ty = make_taps(s.height, dest.height);
  // The blended row covers the source elements of the rectangle at every offset wanted, and no byte beyond.
  const std::uint32_t last_offset = *std::max_element(src_offsets.begin(), src_offsets.end());
  const std::size_t span_bytes = static_cast<std::size_t>(s.width - 1) * src.step + last_offset + 1;
  const std::uint8_t* first = src.base + static_cast<std::size_t>(s.x) * src.step;
  std::vector<std::uint16_t> blended(span_bytes);
  std::vector<Column> cols(tx.size());
  for (std::size_t c = 0; c < tx.size(); ++c) {
    cols[c] = {static_cast<std::uint32_t>(tx[c].i0 * src.step), static_cast<std::uint32_t>(tx[c].i1 * src.step),
               tx[c].frac};
  }
  for (std::uint32_t r = 0; r < dest.height; ++r) {
    const std::uint8_t* row0 = first + (s.y + ty[r].i0) * src.stride;
    std::uint8_t* out = dest.base + r * dest.stride;
    if (ty[r].frac == 0) {
      blend_row(row0, cols, dest, out, src_offsets, dest_offsets);
      continue;
    }
    const std::uint8_t* row1 = first + (s.y + ty[r].i1) * src.stride;
    blend_rows(row0, row1, ty[r].frac, span_bytes, blended.data());
    blend_row(blended.data(), cols, dest, out, src_offsets, dest_offsets);
  }
}

}  // namespace

bool is_valid_scaler_size(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && width <= kMaxWidth && height >= 1 && height <= kMaxHeight && width % 2 == 0 &&
         height % 2 == 0;
}

bool buffer_fits(std::uint64_t size, std::uint64_t stride, std::uint64_t row_bytes, std::uint64_t rows) {
  if (stride < row_bytes) return false;
  if (rows == 0) return true;
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(rows - 1, stride, &need) || __builtin_add_overflow(need, row_bytes, &need)) return false;
  return size >= need;
}

Rect crop_rect(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  const std::uint64_t a = std::uint64_t{sw} * dh;
  const std::uint64_t b = std::uint64_t{sh} * dw;
  Rect r{0, 0, sw, sh};
  if (a > b) {
    r.width = std::max<std::uint32_t>(static_cast<std::uint32_t>(b / dh) & ~1u, 2);
    r.x = ((sw - r.width) / 2) & ~1u;
  } else if (a < b) {
    r.height = std::max<std::uint32_t>(static_cast<std::uint32_t>(a / dw) & ~1u, 2);
    r.y = ((sh - r.height) / 2) & ~1u;
  }
  return r;
}

Rect letterbox_rect(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  const std::uint64_t p = std::uint64_t{dh} * sw;
  const std::uint64_t q = std::uint64_t{dw} * sh;
  Rect r{0, 0, dw, dh};
  if (p > q) {
    r.height = std::max<std::uint32_t>(static_cast<std::uint32_t>(q / sw) & ~1u, 2);
    r.y = ((dh - r.height) / 2) & ~1u;
  } else if (p < q) {
    r.width = std::max<std::uint32_t>(static_cast<std::uint32_t>(p / sh) & ~1u, 2);
    r.x = ((dw - r.width) / 2) & ~1u;
  }
  return r;
}

std::vector<Tap> make_taps(std::uint64_t n, std::uint64_t m) {
  std::vector<Tap> taps(m);
  if (n == 0) return taps;
  const auto max_pos = static_cast<std::int64_t>((n - 1) * 256);
  for (std::uint64_t k = 0; k < m; ++k) {
    std::int64_t pos = static_cast<std::int64_t>(((2 * k + 1) * (n * 256)) / (2 * m)) - 128;
    pos = std::clamp<std::int64_t>(pos, 0, max_pos);
    const auto upos = static_cast<std::uint64_t>(pos);
    taps[k].i0 = upos / 256;
    taps[k].i1 = std::min(taps[k].i0 + 1, n - 1);
    taps[k].frac = static_cast<std::uint32_t>(upos % 256);
  }
  return taps;
}

void resample_plane(const SourcePlane& source, const Rect& s, const DestPlane& dest) {
  const std::uint32_t src_offset[1] = {source.offset};
  const std::uint32_t dest_offset[1] = {dest.offset};
  resample(source, s, dest, src_offset, dest_offset);
}

void fill_black(const Target& t) {
  if (t.yuy2) {
    for (std::uint32_t r = 0; r < t.height; ++r) {
      std::uint8_t* row = t.buffer + r * t.stride;
      for (std::uint32_t x = 0; x < t.width; ++x) {
        row[2 * x] = 0x10;
        row[2 * x + 1] = 0x80;
      }
    }
    return;
  }
  for (std::uint32_t r = 0; r < t.height; ++r) std::memset(t.buffer + r * t.stride, 16, t.width);
  if (t.height < 2) return;
  for (std::uint32_t r = 0; r < t.height / 2; ++r) std::memset(t.buffer + (t.height + r) * t.stride, 128, t.width);
}

bool scale(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh, const Target& target,
           bool letterbox) {
  if (!is_valid_scaler_size(sw, sh) || !is_valid_scaler_size(target.width, target.height)) return false;
  const std::uint64_t luma_size = std::uint64_t{sw} * sh;
  if (source.size() != luma_size * 3 / 2) return false;
  const std::uint64_t row_bytes = target.yuy2 ? 2 * std::uint64_t{target.width} : target.width;
  const std::uint64_t rows = target.yuy2 ? target.height : std::uint64_t{target.height} * 3 / 2;
  if (target.buffer == nullptr || !buffer_fits(target.size, target.stride, row_bytes, rows)) return false;

  if (!target.yuy2 && target.width == sw && target.height == sh) {
    for (std::uint64_t r = 0; r < std::uint64_t{sh} * 3 / 2; ++r) {
      std::memcpy(target.buffer + r * target.stride, source.data() + r * sw, sw);
    }
    return true;
  }

  Rect s{0, 0, sw, sh};
  Rect d{0, 0, target.width, target.height};
  if (letterbox) {
    d = letterbox_rect(sw, sh, target.width, target.height);
    if (d != Rect{0, 0, target.width, target.height}) fill_black(target);
  } else {
    s = crop_rect(sw, sh, target.width, target.height);
  }

  const SourcePlane luma{source.data(), luma_size, sw, 1, 0};
  const SourcePlane chroma{source.data() + luma_size, luma_size / 2, sw, 2, 0};
  const Rect cs{s.x / 2, s.y / 2, s.width / 2, s.height / 2};
  const std::uint32_t uv[2] = {0, 1};
  if (!target.yuy2) {
    const std::uint32_t luma_offset[1] = {0};
    resample(luma, s,
             {target.buffer + d.y * target.stride + d.x, target.size, target.stride, 1, 0, d.width, d.height},
             luma_offset, luma_offset);
    // U and V of the interleaved chroma in one walk; each output byte is the one that its own pass would write.
    resample(chroma, cs,
             {target.buffer + (std::uint64_t{target.height} + d.y / 2) * target.stride + d.x, target.size,
              target.stride, 2, 0, d.width / 2, d.height / 2},
             uv, uv);
  } else {
    std::uint8_t* start = target.buffer + d.y * target.stride + 2 * std::uint64_t{d.x};
    const std::uint32_t luma_offset[1] = {0};
    resample(luma, s, {start, target.size, target.stride, 2, 0, d.width, d.height}, luma_offset, luma_offset);
    // The source's chroma rows are stretched over every row of the target.
    const std::uint32_t yuy2_uv[2] = {1, 3};
    resample(chroma, cs, {start, target.size, target.stride, 4, 0, d.width / 2, d.height}, uv, yuy2_uv);
  }
  return true;
}

}  // namespace olvo::nv12
