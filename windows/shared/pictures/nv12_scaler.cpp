#include "shared/pictures/nv12_scaler.h"

#include <algorithm>
#include <cstring>

#include "shared/pictures/nv12_row_kernels.h"

namespace olvo::nv12 {
namespace {

// How far ahead of its use a source or target row is fetched: a row's work is short enough (a few hundred
// nanoseconds) that one row ahead does not hide a read from main memory.
constexpr std::uint64_t kPrefetchRows = 4;

// As asm statements: g++ drops __builtin_prefetch here, as a call without effect.
void prefetch_line(const std::uint8_t* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*p));
#else
  __builtin_prefetch(p);
#endif
}

// Asks for the lines of a target row ahead of its stores, so that fetching them (an ordinary store fetches
// its line first) overlaps the work on the rows before it. Every x86-64 CPU that runs 64-bit Windows 8.1 or
// later has the instruction.
void prefetch_for_write(std::uint8_t* p, std::uint64_t bytes) {
  for (std::uint64_t k = 0; k < bytes; k += 64) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(p[k]));
#else
    __builtin_prefetch(p + k, 1);
#endif
  }
}

// One source plane walked row by row into rows of contiguous output bytes: a luma plane (channels 1) or an
// interleaved chroma plane (channels 2: U and V share their taps). Each source row that the output needs is
// filtered horizontally once and kept while the rows that follow still use it, so an upscale filters every
// source row once, and a row that needs no horizontal step (the same width) is blended or copied as it
// stands.
class PlaneWalk {
 public:
  PlaneWalk(const RowKernelSet& kernels, const std::uint8_t* plane, std::uint32_t row_bytes, const Rect& s,
            std::uint32_t channels, std::uint32_t dw, std::uint32_t dh)
      : kernels_(kernels),
        plane_(plane + std::uint64_t{s.y} * row_bytes),
        stride_(row_bytes),
        count_(dw * channels),
        first_(s.x * channels),
        span_(s.width * channels),
        rows_(s.height),
        same_width_(s.width == dw),
        ty_(make_taps(s.height, dh)) {
    if (same_width_) return;
    const std::vector<Tap> tx = make_taps(s.width, dw);
    std::vector<std::uint32_t> a(count_), b(count_);
    std::vector<std::uint16_t> w0(count_), w1(count_);
    for (std::uint32_t c = 0; c < dw; ++c) {
      for (std::uint32_t ch = 0; ch < channels; ++ch) {
        const std::uint32_t e = c * channels + ch;
        a[e] = static_cast<std::uint32_t>((s.x + tx[c].i0) * channels + ch);
        b[e] = static_cast<std::uint32_t>((s.x + tx[c].i1) * channels + ch);
        w0[e] = static_cast<std::uint16_t>(256 - tx[c].frac);
        w1[e] = static_cast<std::uint16_t>(tx[c].frac);
      }
    }
    taps_ = make_horizontal_taps(std::move(a), std::move(b), w0, w1, row_bytes, kernels.which);
    for (auto& h : filtered_) h.resize(taps_.a.size() + HorizontalTaps::kPad);
  }

  // Output row r: written into out (count bytes), or, when it is a source row as it stands, that row. stream:
  // out is in a target that asked for streaming stores (not a row kept for interleaving). It and the prefetch
  // are inlined whatever the size of their caller: as calls they cost the same-width YUY2 walk (a blend and
  // an interleave a row) a tenth of its time.
  [[gnu::always_inline]] const std::uint8_t* row(std::uint32_t r, std::uint8_t* out, bool stream) {
    const Tap& t = ty_[r];
    if (same_width_ || taps_.sampling) prefetch(t.i1 + kPrefetchRows);
    if (same_width_) {
      const std::uint8_t* r0 = source_row(t.i0) + first_;
      if (t.frac == 0) return r0;
      kernels_.blend(r0, source_row(t.i1) + first_, t.frac, count_, out);
      return out;
    }
    if (t.frac == 0 && taps_.sampling) {
      kernels_.sample(taps_, source_row(t.i0), out);
      return out;
    }
    const std::uint16_t* h0 = filtered(t.i0);
    if (t.frac == 0) {
      kernels_.round(h0, count_, out, stream);
    } else {
      kernels_.vertical(h0, filtered(t.i1), t.frac, count_, out, stream);
    }
    return out;
  }

  // The filtered source rows and the weight of the second for output row r (h1 = h0 when fy is 0); false for
  // a walk that needs no horizontal step.
  bool filtered_rows(std::uint32_t r, const std::uint16_t*& h0, const std::uint16_t*& h1, std::uint32_t& fy) {
    if (same_width_) return false;
    const Tap& t = ty_[r];
    h0 = filtered(t.i0);
    h1 = t.frac == 0 ? h0 : filtered(t.i1);
    fy = t.frac;
    return true;
  }

 private:
  const std::uint8_t* source_row(std::uint64_t i) const { return plane_ + i * stride_; }

  // Asks for the rectangle's part of source row i ahead of its use. A rectangle narrower than the plane
  // (a centre crop) is no sequential stream that the CPU's own prefetcher follows: without this, every row
  // begins with a wait for main memory when the source is not in the cache.
  [[gnu::always_inline]] void prefetch(std::uint64_t i) const {
    if (i >= rows_) return;
    const std::uint8_t* p = source_row(i) + first_;
    for (std::uint32_t k = 0; k < span_; k += 64) prefetch_line(p + k);
    prefetch_line(p + span_ - 1);
  }

  // Rows are asked for in order (i0 never decreases, i1 = i0 or i0 + 1), so the slot with the lower row is
  // the one to reuse: it is never the i0 that the same output row needs.
  const std::uint16_t* filtered(std::uint64_t i) {
    for (std::size_t k = 0; k < 2; ++k) {
      if (tag_[k] == static_cast<std::int64_t>(i)) return filtered_[k].data();
    }
    const std::size_t k = tag_[0] <= tag_[1] ? 0 : 1;
    prefetch(i + kPrefetchRows);
    kernels_.horizontal(taps_, source_row(i), filtered_[k].data());
    tag_[k] = static_cast<std::int64_t>(i);
    return filtered_[k].data();
  }

  const RowKernelSet& kernels_;
  const std::uint8_t* plane_;  // the rectangle's first row
  std::uint64_t stride_;
  std::uint32_t count_;
  std::uint32_t first_;  // byte offset of the rectangle's first element in a row
  std::uint32_t span_;   // bytes of the rectangle in a row
  std::uint64_t rows_;   // rows of the rectangle
  bool same_width_;
  std::vector<Tap> ty_;
  HorizontalTaps taps_;
  std::vector<std::uint16_t> filtered_[2];
  std::int64_t tag_[2] = {-1, -1};
};

// fill_black followed by the picture in d leaves exactly the bars black; only they are written, copied from
// one black row.
void fill_outside(const Target& t, const Rect& d, const RowKernelSet& kernels, bool stream) {
  const bool yuy2 = t.format.pixels == PixelFormat::yuy2;
  const std::uint64_t bytes_per_pixel = t.format.pixel_bytes();
  const std::uint64_t row_bytes = t.format.stride();
  std::vector<std::uint8_t> black(row_bytes, 16);
  if (yuy2) {
    for (std::uint64_t i = 1; i < row_bytes; i += 2) black[i] = 0x80;
  }
  const auto fill_rows = [&](std::uint64_t first_row, std::uint32_t count, std::uint32_t picture_first,
                             std::uint32_t picture_rows) {
    const std::uint64_t x = bytes_per_pixel * d.x;
    const std::uint64_t width = bytes_per_pixel * d.width;
    for (std::uint32_t r = 0; r < count; ++r) {
      std::uint8_t* row = t.buffer + (first_row + r) * t.pitch;
      if (r < picture_first || r >= picture_first + picture_rows) {
        kernels.copy(black.data(), row_bytes, row, stream);
      } else {
        kernels.copy(black.data(), x, row, stream);
        kernels.copy(black.data(), row_bytes - x - width, row + x + width, stream);
      }
    }
  };
  fill_rows(0, t.format.height, d.y, d.height);
  if (yuy2) return;
  std::fill(black.begin(), black.end(), std::uint8_t{128});
  fill_rows(t.format.height, static_cast<std::uint32_t>(t.format.chroma_rows()), d.y / 2, d.height / 2);
}

// The resampling rule for any element step and offset, one sample at a time.
void resample_literal(const SourcePlane& src, const Rect& s, const DestPlane& dest) {
  const std::vector<Tap> tx = make_taps(s.width, dest.width);
  const std::vector<Tap> ty = make_taps(s.height, dest.height);
  for (std::uint32_t r = 0; r < dest.height; ++r) {
    const std::uint8_t* row0 = src.base + (s.y + ty[r].i0) * src.stride;
    const std::uint8_t* row1 = src.base + (s.y + ty[r].i1) * src.stride;
    const std::uint32_t fy = ty[r].frac;
    for (std::uint32_t c = 0; c < dest.width; ++c) {
      const std::uint64_t a = (s.x + tx[c].i0) * src.step + src.offset;
      const std::uint64_t b = (s.x + tx[c].i1) * src.step + src.offset;
      const std::uint32_t fx = tx[c].frac;
      const std::uint32_t top = (256 - fx) * row0[a] + fx * row0[b];
      const std::uint32_t bottom = (256 - fx) * row1[a] + fx * row1[b];
      dest.base[r * dest.stride + std::uint64_t{c} * dest.step + dest.offset] =
          static_cast<std::uint8_t>(((256 - fy) * top + fy * bottom + 32768) >> 16);
    }
  }
}

}  // namespace

bool is_valid_scaler_size(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && width <= kLargestVideo.width && height >= 1 && height <= kLargestVideo.height &&
         width % 2 == 0 && height % 2 == 0;
}

bool buffer_fits(std::uint64_t size, std::uint64_t stride, std::uint64_t row_bytes, std::uint64_t rows) {
  if (stride < row_bytes) return false;
  if (rows == 0) return true;
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(rows - 1, stride, &need) || __builtin_add_overflow(need, row_bytes, &need))
    return false;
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
  if (dest.width == 0 || dest.height == 0 || s.width == 0) return;
  resample_literal(source, s, dest);
}

void fill_black(const Target& t) {
  fill_outside(t, Rect{0, 0, 0, 0}, row_kernels(RowKernels::portable), false);
}

bool scale(const Source& source, const Target& target, bool letterbox) {
  const PictureFormat& from = source.format;
  const PictureFormat& to = target.format;
  const bool yuy2 = to.pixels == PixelFormat::yuy2;
  if (from.pixels != PixelFormat::nv12 || (!yuy2 && to.pixels != PixelFormat::nv12)) return false;
  const std::uint32_t sw = from.width;
  const std::uint32_t sh = from.height;
  const std::uint32_t dw = to.width;
  const std::uint32_t dh = to.height;
  if (!is_valid_scaler_size(sw, sh) || !is_valid_scaler_size(dw, dh)) return false;
  if (source.bytes.size() != from.bytes()) return false;
  if (target.buffer == nullptr || !buffer_fits(target.size, target.pitch, to.stride(), to.rows()))
    return false;

  std::uint8_t* const buffer = target.buffer;
  const std::uint64_t pitch = target.pitch;
  const RowKernelSet& kernels = active_row_kernels();
  const bool stream = target.stores == Stores::streaming;
  if (to == from) {
    if (pitch == from.stride()) {
      kernels.copy(source.bytes.data(), source.bytes.size(), buffer, stream);
    } else {
      for (std::uint64_t r = 0; r < from.rows(); ++r) {
        kernels.copy(source.bytes.data() + r * sw, sw, buffer + r * pitch, stream);
      }
    }
    kernels.finish();
    return true;
  }

  Rect s{0, 0, sw, sh};
  Rect d{0, 0, dw, dh};
  if (letterbox) {
    d = letterbox_rect(sw, sh, dw, dh);
    if (d != Rect{0, 0, dw, dh}) fill_outside(target, d, kernels, stream);
  } else {
    s = crop_rect(sw, sh, dw, dh);
  }

  const std::uint8_t* chroma = source.bytes.data() + from.chroma_offset();
  const Rect cs{s.x / 2, s.y / 2, s.width / 2, s.height / 2};
  PlaneWalk luma(kernels, source.bytes.data(), sw, s, 1, d.width, d.height);
  if (!yuy2) {
    const auto put = [&](const std::uint8_t* row, std::uint8_t* out, std::uint32_t n) {
      if (row != out) kernels.copy(row, n, out, stream);
    };
    for (std::uint32_t r = 0; r < d.height; ++r) {
      std::uint8_t* out = buffer + (std::uint64_t{d.y} + r) * pitch + d.x;
      if (!stream && r + kPrefetchRows < d.height) prefetch_for_write(out + kPrefetchRows * pitch, d.width);
      put(luma.row(r, out, stream), out, d.width);
    }
    // U and V of the interleaved chroma in one walk; each output byte is the one that its own pass would
    // write.
    PlaneWalk uv(kernels, chroma, sw, cs, 2, d.width / 2, d.height / 2);
    for (std::uint32_t r = 0; r < d.height / 2; ++r) {
      std::uint8_t* out = buffer + (std::uint64_t{dh} + d.y / 2 + r) * pitch + d.x;
      if (!stream && r + kPrefetchRows < d.height / 2)
        prefetch_for_write(out + kPrefetchRows * pitch, d.width);
      put(uv.row(r, out, stream), out, d.width);
    }
    kernels.finish();
    return true;
  }
  // YUY2: a luma row and a chroma row (U, V alternating, the source's chroma rows stretched over every row of
  // the target) are made apart, then interleaved into the target row.
  PlaneWalk uv(kernels, chroma, sw, cs, 2, d.width / 2, d.height);
  std::vector<std::uint8_t> luma_row, chroma_row;
  for (std::uint32_t r = 0; r < d.height; ++r) {
    std::uint8_t* out = buffer + (std::uint64_t{d.y} + r) * pitch + 2 * std::uint64_t{d.x};
    const std::uint16_t *l0 = nullptr, *l1 = nullptr, *c0 = nullptr, *c1 = nullptr;
    std::uint32_t fl = 0, fc = 0;
    if (!stream && r + kPrefetchRows < d.height) prefetch_for_write(out + kPrefetchRows * pitch, 2 * d.width);
    if (luma.filtered_rows(r, l0, l1, fl) && uv.filtered_rows(r, c0, c1, fc)) {
      // Both planes filtered: their vertical passes write the interleaved row directly.
      kernels.vertical_yuy2(l0, l1, fl, c0, c1, fc, d.width, out, stream);
      continue;
    }
    luma_row.resize(d.width);
    chroma_row.resize(d.width);
    kernels.interleave(luma.row(r, luma_row.data(), false), uv.row(r, chroma_row.data(), false), d.width, out,
                       stream);
  }
  kernels.finish();
  return true;
}

}  // namespace olvo::nv12
