#include "shared/nv12_scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olvo::nv12 {
namespace {

constexpr std::uint32_t kMaxWidth = 7680;
constexpr std::uint32_t kMaxHeight = 4320;

// The bilinear value ((256 - fy) * ((256 - fx) * a0 + fx * b0) + fy * ((256 - fx) * a1 + fx * b1) + 32768) >>
// 16 is linear in every sample, so it is computed exactly as a vertical blend of whole source rows first (at
// most 256 * 255, kept in 16 bits), then a horizontal blend of the blended row: the same integer before the
// one rounding shift, so the same result to the bit, with the vertical pass running over contiguous bytes.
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

// The horizontal taps again with the second sample always one element after the first: a tap whose two
// samples are the same (the last one, with fraction 0) takes the sample before it with weight 0 and its own
// with weight 256, the same products. weights holds 256 - fx in its low and fx in its high 16 bits.
struct Pairs {
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> weights;
};

Pairs make_pairs(const std::vector<Tap>& taps, std::uint32_t step) {
  Pairs p;
  p.a.resize(taps.size());
  p.weights.resize(taps.size());
  for (std::size_t c = 0; c < taps.size(); ++c) {
    std::uint64_t i0 = taps[c].i0;
    std::uint32_t fx = taps[c].frac;
    if (taps[c].i1 == i0) {
      i0 -= 1;  // callers make pairs only for at least two source elements
      fx = 256;
    }
    p.a[c] = static_cast<std::uint32_t>(i0 * step);
    p.weights[c] = (256 - fx) | (fx << 16);
  }
  return p;
}

#if defined(__SSE2__)
// SSE2 row kernels (x86-64 always has SSE2). Every column's second sample sits one element after its first
// (see Pairs), so each column's two samples come with one load; the products are the scalar ones, formed
// exactly with 16 x 16 -> 32-bit multiply-adds.

// A blended value v (at most 65280) splits into v = 256 * hi + lo with hi, lo at most 255, so that pmaddwd
// with weights of at most 256 stays exact: w0 * va + fx * vb = 256 * madd(hi) + madd(lo).
inline __m128i madd_u16(__m128i pairs, __m128i weights) {
  const __m128i hi = _mm_srli_epi16(pairs, 8);
  const __m128i lo = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
  return _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(hi, weights), 8), _mm_madd_epi16(lo, weights));
}

inline std::uint32_t load32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint16_t load16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint64_t load64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Luma: one plane, destination step 1. Returns the number of columns written (a multiple of 8).
std::uint32_t luma_row_sse2(const std::uint16_t* v, const Pairs& p, std::uint32_t count, std::uint8_t* out) {
  const __m128i half = _mm_set1_epi32(32768);
  std::uint32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    const std::uint32_t* a = p.a.data() + c;
    const __m128i p0 = _mm_set_epi32(static_cast<int>(load32(v + a[3])), static_cast<int>(load32(v + a[2])),
                                     static_cast<int>(load32(v + a[1])), static_cast<int>(load32(v + a[0])));
    const __m128i p1 = _mm_set_epi32(static_cast<int>(load32(v + a[7])), static_cast<int>(load32(v + a[6])),
                                     static_cast<int>(load32(v + a[5])), static_cast<int>(load32(v + a[4])));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.weights.data() + c));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.weights.data() + c + 4));
    const __m128i r0 = _mm_srli_epi32(_mm_add_epi32(madd_u16(p0, w0), half), 16);
    const __m128i r1 = _mm_srli_epi32(_mm_add_epi32(madd_u16(p1, w1), half), 16);
    const __m128i words = _mm_packs_epi32(r0, r1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(words, words));
  }
  return c;
}

std::uint32_t luma_row_sse2(const std::uint8_t* v, const Pairs& p, std::uint32_t count, std::uint8_t* out) {
  const __m128i half = _mm_set1_epi32(128);
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    const std::uint32_t* a = p.a.data() + c;
    const __m128i bytes =
        _mm_set_epi16(static_cast<short>(load16(v + a[7])), static_cast<short>(load16(v + a[6])),
                      static_cast<short>(load16(v + a[5])), static_cast<short>(load16(v + a[4])),
                      static_cast<short>(load16(v + a[3])), static_cast<short>(load16(v + a[2])),
                      static_cast<short>(load16(v + a[1])), static_cast<short>(load16(v + a[0])));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.weights.data() + c));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.weights.data() + c + 4));
    const __m128i r0 =
        _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), w0), half), 8);
    const __m128i r1 =
        _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), w1), half), 8);
    const __m128i words = _mm_packs_epi32(r0, r1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(words, words));
  }
  return c;
}

// Interleaved chroma into interleaved chroma (NV12): a column's four samples U_a, V_a, U_b, V_b come with one
// load and are reordered to U_a, U_b, V_a, V_b, so that one multiply-add gives U and the next V, already in
// output order.
constexpr int kUuVv = _MM_SHUFFLE(3, 1, 2, 0);

std::uint32_t chroma_row_sse2(const std::uint16_t* v, const Pairs& p, std::uint32_t count,
                              std::uint8_t* out) {
  const __m128i half = _mm_set1_epi32(32768);
  std::uint32_t c = 0;
  for (; c + 4 <= count; c += 4) {
    const std::uint32_t* a = p.a.data() + c;
    __m128i r[2];
    for (std::uint32_t k = 0; k < 2; ++k) {
      __m128i q = _mm_set_epi64x(static_cast<long long>(load64(v + a[2 * k + 1])),
                                 static_cast<long long>(load64(v + a[2 * k])));
      q = _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, kUuVv), kUuVv);
      const std::uint32_t w0 = p.weights[c + 2 * k];
      const std::uint32_t w1 = p.weights[c + 2 * k + 1];
      const __m128i w = _mm_set_epi32(static_cast<int>(w1), static_cast<int>(w1), static_cast<int>(w0),
                                      static_cast<int>(w0));
      r[k] = _mm_srli_epi32(_mm_add_epi32(madd_u16(q, w), half), 16);
    }
    const __m128i words = _mm_packs_epi32(r[0], r[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * c), _mm_packus_epi16(words, words));
  }
  return c;
}

std::uint32_t chroma_row_sse2(const std::uint8_t* v, const Pairs& p, std::uint32_t count, std::uint8_t* out) {
  const __m128i half = _mm_set1_epi32(128);
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t c = 0;
  for (; c + 4 <= count; c += 4) {
    const std::uint32_t* a = p.a.data() + c;
    const __m128i bytes =
        _mm_set_epi32(static_cast<int>(load32(v + a[3])), static_cast<int>(load32(v + a[2])),
                      static_cast<int>(load32(v + a[1])), static_cast<int>(load32(v + a[0])));
    __m128i r[2];
    for (std::uint32_t k = 0; k < 2; ++k) {
      __m128i q = k == 0 ? _mm_unpacklo_epi8(bytes, zero) : _mm_unpackhi_epi8(bytes, zero);
      q = _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, kUuVv), kUuVv);
      const std::uint32_t w0 = p.weights[c + 2 * k];
      const std::uint32_t w1 = p.weights[c + 2 * k + 1];
      const __m128i w = _mm_set_epi32(static_cast<int>(w1), static_cast<int>(w1), static_cast<int>(w0),
                                      static_cast<int>(w0));
      r[k] = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q, w), half), 8);
    }
    const __m128i words = _mm_packs_epi32(r[0], r[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * c), _mm_packus_epi16(words, words));
  }
  return c;
}
#endif

// Writes one destination row from a source row: N = 1 for a single plane, N = 2 for U and V of an interleaved
// plane, which share their taps one byte apart. T is uint16_t for a vertically blended row (weights 256 *
// 256, so shift 16) or uint8_t for a row that needs no vertical blend (fraction 0): (256 * x + 32768) >> 16
// equals (x + 128) >> 8.
template <typename T, int N>
void blend_columns(const T* v, const Column* cols, std::uint32_t first, std::uint32_t count,
                   std::uint8_t* out, std::size_t dstep, const std::uint32_t* src_offsets,
                   const std::uint32_t* dest_offsets) {
  constexpr int kShift = sizeof(T) == 2 ? 16 : 8;
  constexpr std::uint32_t kHalf = 1u << (kShift - 1);
  const T* v0 = v + src_offsets[0];
  std::uint8_t* o0 = out + dest_offsets[0];
  if constexpr (N == 1) {
    for (std::uint32_t c = first; c < count; ++c) {
      const Column t = cols[c];
      o0[c * dstep] = static_cast<std::uint8_t>(((256 - t.fx) * v0[t.a] + t.fx * v0[t.b] + kHalf) >> kShift);
    }
  } else {
    const T* v1 = v + src_offsets[1];
    std::uint8_t* o1 = out + dest_offsets[1];
    for (std::uint32_t c = first; c < count; ++c) {
      const Column t = cols[c];
      const std::uint32_t w0 = 256 - t.fx;
      o0[c * dstep] = static_cast<std::uint8_t>((w0 * v0[t.a] + t.fx * v0[t.b] + kHalf) >> kShift);
      o1[c * dstep] = static_cast<std::uint8_t>((w0 * v1[t.a] + t.fx * v1[t.b] + kHalf) >> kShift);
    }
  }
}

// Which row kernel fits a plane: the vector ones read a luma plane or an interleaved chroma plane and write
// it in the same layout (NV12); every other layout (YUY2) takes the portable loop.
enum class Kernel { kPortable, kLuma, kChroma };

template <typename T>
void blend_row(const T* v, const std::vector<Column>& cols, [[maybe_unused]] const Pairs& pairs,
               Kernel kernel, const DestPlane& dest, std::uint8_t* out,
               std::span<const std::uint32_t> src_offsets, std::span<const std::uint32_t> dest_offsets) {
  std::uint32_t done = 0;
#if defined(__SSE2__)
  if (kernel == Kernel::kLuma) done = luma_row_sse2(v, pairs, dest.width, out);
  if (kernel == Kernel::kChroma) done = chroma_row_sse2(v, pairs, dest.width, out);
#else
  (void)kernel;
#endif
  if (src_offsets.size() == 2) {
    blend_columns<T, 2>(v, cols.data(), done, dest.width, out, dest.step, src_offsets.data(),
                        dest_offsets.data());
  } else {
    blend_columns<T, 1>(v, cols.data(), done, dest.width, out, dest.step, src_offsets.data(),
                        dest_offsets.data());
  }
}

// Resamples the elements at the given offsets (one, or U and V together of an interleaved plane) of source
// rectangle s into destination elements of step dest.step at the matching offsets.
void resample(const SourcePlane& src, const Rect& s, const DestPlane& dest,
              std::span<const std::uint32_t> src_offsets, std::span<const std::uint32_t> dest_offsets) {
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
    cols[c] = {static_cast<std::uint32_t>(tx[c].i0 * src.step),
               static_cast<std::uint32_t>(tx[c].i1 * src.step), tx[c].frac};
  }
  Kernel kernel = Kernel::kPortable;
  if (s.width >= 2 && src_offsets.size() == 1 && src.step == 1 && dest.step == 1 && src_offsets[0] == 0 &&
      dest_offsets[0] == 0) {
    kernel = Kernel::kLuma;
  } else if (s.width >= 2 && src_offsets.size() == 2 && src.step == 2 && dest.step == 2 &&
             src_offsets[0] == 0 && src_offsets[1] == 1 && dest_offsets[0] == 0 && dest_offsets[1] == 1) {
    kernel = Kernel::kChroma;
  }
  const Pairs pairs = kernel == Kernel::kPortable ? Pairs{} : make_pairs(tx, src.step);
  for (std::uint32_t r = 0; r < dest.height; ++r) {
    const std::uint8_t* row0 = first + (s.y + ty[r].i0) * src.stride;
    std::uint8_t* out = dest.base + r * dest.stride;
    if (ty[r].frac == 0) {
      blend_row(row0, cols, pairs, kernel, dest, out, src_offsets, dest_offsets);
      continue;
    }
    const std::uint8_t* row1 = first + (s.y + ty[r].i1) * src.stride;
    blend_rows(row0, row1, ty[r].frac, span_bytes, blended.data());
    blend_row(blended.data(), cols, pairs, kernel, dest, out, src_offsets, dest_offsets);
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
  for (std::uint32_t r = 0; r < t.height / 2; ++r)
    std::memset(t.buffer + (t.height + r) * t.stride, 128, t.width);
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
    // U and V of the interleaved chroma in one walk; each output byte is the one that its own pass would
    // write.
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
