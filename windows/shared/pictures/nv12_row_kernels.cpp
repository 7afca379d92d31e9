#include "shared/pictures/nv12_row_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define OLVO_NV12_X86 1
#endif

namespace olvo::nv12 {
namespace {

// ---- Portable references ----

void horizontal_portable(const HorizontalTaps& t, const std::uint8_t* row, std::uint16_t* h) {
  const std::size_t n = t.a.size();
  for (std::size_t e = 0; e < n; ++e) {
    h[e] = static_cast<std::uint16_t>(t.w0[e] * row[t.a[e]] + t.w1[e] * row[t.b[e]]);
  }
}

void sample_portable(const HorizontalTaps& t, const std::uint8_t* row, std::uint8_t* out) {
  for (std::uint32_t e = 0; e < t.count; ++e) out[e] = row[t.a[e]];
}

void vertical_portable(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t fy,
                       std::uint32_t count, std::uint8_t* out, bool) {
  const std::uint32_t w0 = 256 - fy;
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>((w0 * h0[i] + fy * h1[i] + 32768) >> 16);
  }
}

void round_portable(const std::uint16_t* h, std::uint32_t count, std::uint8_t* out, bool) {
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((h[i] + 128) >> 8);
}

void vertical_yuy2_portable(const std::uint16_t* l0, const std::uint16_t* l1, std::uint32_t fyl,
                            const std::uint16_t* c0, const std::uint16_t* c1, std::uint32_t fyc,
                            std::uint32_t count, std::uint8_t* out, bool) {
  for (std::uint32_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(((256 - fyl) * l0[i] + fyl * l1[i] + 32768) >> 16);
    out[2 * i + 1] = static_cast<std::uint8_t>(((256 - fyc) * c0[i] + fyc * c1[i] + 32768) >> 16);
  }
}

void blend_portable(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t fy, std::uint32_t count,
                    std::uint8_t* out) {
  const std::uint32_t w0 = 256 - fy;
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>((w0 * r0[i] + fy * r1[i] + 128) >> 8);
  }
}

void interleave_portable(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint32_t count,
                         std::uint8_t* out, bool = false) {
  for (std::uint32_t i = 0; i < count; ++i) {
    out[2 * i] = luma[i];
    out[2 * i + 1] = chroma[i];
  }
}

#if defined(OLVO_NV12_X86)
// ---- SSE2 ----
// Horizontal products stay exact in 16 bits: a sample (at most 255) times a weight (at most 256), summed with
// weights that add up to 256. The SIMD sets keep h as s = h - 32640 (a signed 16-bit value, within
// -32640..32640), so that the vertical pass forms its sum with one signed multiply-add: m = w0 * s0 + w1 * s1
// is w0 * h0 + w1 * h1 - 32640 * 256, and the value ((w0 * h0 + w1 * h1 + 32768) >> 16) is (m + 128 * 65536)
// >> 16, that is (m >> 16) + 128 with an arithmetic shift: a signed byte (value - 128) that packs with signed
// saturation exactly, and flipping its top bit gives the value.

inline __m128i load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store128(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// A target that asks for streaming stores (Stores::streaming) is written past the cache: a store that does
// not first fetch its line halves the memory traffic of a picture that nobody reads soon. Such stores need
// aligned addresses and are fast only when they fill whole 64-byte lines.
// The first output index from which this row's streaming stores fill whole lines, or count when the row is
// written with ordinary stores only (too short, or outputs at odd addresses). The outputs before it are
// written with ordinary vector stores, the last of which may overlap the first streamed ones with the same
// values.
inline std::size_t stream_start(const std::uint8_t* out, std::size_t bytes_per_output, std::size_t count,
                                std::size_t vector_outputs, bool stream) {
  const auto address = reinterpret_cast<std::uintptr_t>(out);
  if (!stream || address % bytes_per_output != 0) return count;
  const std::size_t start = ((64 - address % 64) % 64) / bytes_per_output;
  return start + 2 * vector_outputs <= count ? start : count;
}
inline void stream128(void* p, __m128i v) {
  _mm_stream_si128(static_cast<__m128i*>(p), v);
}
// A copy with ordinary stores. A long one (a whole picture of the same size) is one `rep movsb`, the CPU's
// own string copy: as fast as a vector loop when the bytes are cached and faster when they are not (measured
// in bench/), and what it writes stays in the cache like any other store.
inline void copy_cached(const std::uint8_t* from, std::size_t count, std::uint8_t* out) {
  constexpr std::size_t kStringCopyBytes = 64 * 1024;
  if (count < kStringCopyBytes) {
    std::memcpy(out, from, count);
    return;
  }
  asm volatile("rep movsb" : "+D"(out), "+S"(from), "+c"(count) : : "memory");
}
inline short s16(std::uint32_t v) {
  return static_cast<short>(v);
}
constexpr std::uint16_t kHorizontalBias = 0x8080;  // h + 32896 = h - 32640 in 16 bits
inline int vertical_weights(std::uint32_t fy) {
  return static_cast<int>(((fy << 16) | (256 - fy)));
}

void horizontal_sse2(const HorizontalTaps& t, const std::uint8_t* row, std::uint16_t* h) {
  const std::size_t n = t.a.size();
  const std::uint32_t* ta = t.a.data();
  const std::uint32_t* tb = t.b.data();
  const std::uint16_t* tw0 = t.w0.data();
  const std::uint16_t* tw1 = t.w1.data();
  const __m128i bias = _mm_set1_epi16(s16(kHorizontalBias));
  for (std::size_t e = 0; e < n; e += 8) {
    const std::uint32_t* a = ta + e;
    const std::uint32_t* b = tb + e;
    const __m128i va = _mm_set_epi16(s16(row[a[7]]), s16(row[a[6]]), s16(row[a[5]]), s16(row[a[4]]),
                                     s16(row[a[3]]), s16(row[a[2]]), s16(row[a[1]]), s16(row[a[0]]));
    const __m128i vb = _mm_set_epi16(s16(row[b[7]]), s16(row[b[6]]), s16(row[b[5]]), s16(row[b[4]]),
                                     s16(row[b[3]]), s16(row[b[2]]), s16(row[b[1]]), s16(row[b[0]]));
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(va, load128(tw0 + e)), _mm_mullo_epi16(vb, load128(tw1 + e)));
    store128(h + e, _mm_add_epi16(sum, bias));
  }
}

// 8 values less 128, as 16-bit lanes in order.
inline __m128i vertical8_sse2(const std::uint16_t* p0, const std::uint16_t* p1, __m128i w) {
  const __m128i a = load128(p0);
  const __m128i b = load128(p1);
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), 16);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w), 16);
  return _mm_packs_epi32(lo, hi);
}

// 16 values from two vectors of values less 128.
inline __m128i to_bytes_sse2(__m128i lo, __m128i hi) {
  return _mm_xor_si128(_mm_packs_epi16(lo, hi), _mm_set1_epi8(static_cast<char>(0x80)));
}

// YUY2 byte pairs from 8 luma and 8 chroma values less 128: luma in the low, chroma in the high byte.
inline __m128i to_pairs_sse2(__m128i luma, __m128i chroma) {
  const __m128i pairs = _mm_or_si128(_mm_and_si128(luma, _mm_set1_epi16(0xFF)), _mm_slli_epi16(chroma, 8));
  return _mm_xor_si128(pairs, _mm_set1_epi16(s16(0x8080)));
}

// h rows are padded to a multiple of HorizontalTaps::kPad elements, so the last partial vector is computed
// whole and only its first bytes are kept.
void vertical_sse2(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t fy, std::uint32_t count,
                   std::uint8_t* out, bool stream) {
  const __m128i w = _mm_set1_epi32(vertical_weights(fy));
  const auto make = [&](std::size_t k) {
    return to_bytes_sse2(vertical8_sse2(h0 + k, h1 + k, w), vertical8_sse2(h0 + k + 8, h1 + k + 8, w));
  };
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 1, count, 16, stream);
  if (start < count) {
    for (; i < start; i += 16) store128(out + i, make(i));
    for (i = start; i + 16 <= count; i += 16) stream128(out + i, make(i));
  }
  for (; i + 16 <= count; i += 16) store128(out + i, make(i));
  if (i < count) {
    alignas(16) std::uint8_t last[16];
    store128(last, make(i));
    std::memcpy(out + i, last, count - i);
  }
}

void vertical_yuy2_sse2(const std::uint16_t* l0, const std::uint16_t* l1, std::uint32_t fyl,
                        const std::uint16_t* c0, const std::uint16_t* c1, std::uint32_t fyc,
                        std::uint32_t count, std::uint8_t* out, bool stream) {
  const __m128i wl = _mm_set1_epi32(vertical_weights(fyl));
  const __m128i wc = _mm_set1_epi32(vertical_weights(fyc));
  const auto make = [&](std::size_t k) {
    return to_pairs_sse2(vertical8_sse2(l0 + k, l1 + k, wl), vertical8_sse2(c0 + k, c1 + k, wc));
  };
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 2, count, 8, stream);
  if (start < count) {
    for (; i < start; i += 8) store128(out + 2 * i, make(i));
    for (i = start; i + 8 <= count; i += 8) stream128(out + 2 * i, make(i));
  }
  for (; i + 8 <= count; i += 8) store128(out + 2 * i, make(i));
  if (i < count) {
    alignas(16) std::uint8_t last[16];
    store128(last, make(i));
    std::memcpy(out + 2 * i, last, 2 * (count - i));
  }
}

// (h + 128) >> 8 with h kept as h - 32640: h + 128 is the stored value plus 32768, a flip of its top bit.
void round_sse2(const std::uint16_t* h, std::uint32_t count, std::uint8_t* out, bool stream) {
  const __m128i k = _mm_set1_epi16(s16(0x8000));
  const auto make = [&](std::size_t j) {
    return _mm_packus_epi16(_mm_srli_epi16(_mm_xor_si128(load128(h + j), k), 8),
                            _mm_srli_epi16(_mm_xor_si128(load128(h + j + 8), k), 8));
  };
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 1, count, 16, stream);
  if (start < count) {
    for (; i < start; i += 16) store128(out + i, make(i));
    for (i = start; i + 16 <= count; i += 16) stream128(out + i, make(i));
  }
  for (; i + 16 <= count; i += 16) store128(out + i, make(i));
  if (i < count) {
    alignas(16) std::uint8_t last[16];
    store128(last, make(i));
    std::memcpy(out + i, last, count - i);
  }
}

void blend_sse2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t fy, std::uint32_t count,
                std::uint8_t* out) {
  const __m128i w0 = _mm_set1_epi16(s16(256 - fy));
  const __m128i w1 = _mm_set1_epi16(s16(fy));
  const __m128i half = _mm_set1_epi16(128);
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = load128(r0 + i);
    const __m128i b = load128(r1 + i);
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1)),
                                     half),
                       8);
    const __m128i hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1)),
                                     half),
                       8);
    store128(out + i, _mm_packus_epi16(lo, hi));
  }
  blend_portable(r0 + i, r1 + i, fy, count - i, out + i);
}

void interleave_sse2(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint32_t count,
                     std::uint8_t* out, bool stream) {
  std::size_t i = 0;
  const auto put = [&](std::size_t k, auto store) {
    const __m128i l = load128(luma + k);
    const __m128i c = load128(chroma + k);
    store(out + 2 * k, _mm_unpacklo_epi8(l, c));
    store(out + 2 * k + 16, _mm_unpackhi_epi8(l, c));
  };
  const std::size_t start = stream_start(out, 2, count, 16, stream);
  if (start < count) {
    for (; i < start; i += 16) put(i, store128);
    for (i = start; i + 16 <= count; i += 16) put(i, stream128);
  }
  for (; i + 16 <= count; i += 16) put(i, store128);
  interleave_portable(luma + i, chroma + i, count - static_cast<std::uint32_t>(i), out + 2 * i);
}

void copy_portable(const std::uint8_t* from, std::size_t count, std::uint8_t* out, bool) {
  std::memcpy(out, from, count);
}

void copy_sse2(const std::uint8_t* from, std::size_t count, std::uint8_t* out, bool stream) {
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 1, count, 64, stream);
  if (start < count) {
    std::memcpy(out, from, start);
    for (i = start; i + 64 <= count; i += 64) {
      const __m128i a = load128(from + i), b = load128(from + i + 16);
      const __m128i c = load128(from + i + 32), d = load128(from + i + 48);
      stream128(out + i, a);
      stream128(out + i + 16, b);
      stream128(out + i + 32, c);
      stream128(out + i + 48, d);
    }
  }
  copy_cached(from + i, count - i, out + i);
}

void finish_portable() {}
// Streaming stores are weakly ordered: the fence makes them visible before the frame is handed on.
void finish_sse2() {
  _mm_sfence();
}

// ---- AVX2 ----
// The same arithmetic in 256-bit lanes. The horizontal pass gathers with byte shuffles: each 8 outputs read
// from one window of 16 or 32 row bytes, and the tables give each output's two byte positions in its window
// (a position outside the window, or the zero-extension byte, is 0x80: a zero).

#define OLVO_AVX2 __attribute__((target("avx2")))

OLVO_AVX2 inline __m256i load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
OLVO_AVX2 inline void store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
OLVO_AVX2 inline __m256i load_two(const std::uint8_t* p0, const std::uint8_t* p1) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(p0)), load128(p1), 1);
}

OLVO_AVX2 void horizontal_avx2(const HorizontalTaps& t, const std::uint8_t* row, std::uint16_t* h) {
  // Plain pointers: the vector stores may alias anything, which would reload every table's address.
  const std::size_t blocks = t.a.size() / 16;
  const std::uint8_t* mode = t.mode.data();
  const std::uint32_t* window = t.window.data();
  const std::uint8_t* shuffle = t.shuffle.data();
  const std::uint16_t* tw0 = t.w0.data();
  const std::uint16_t* tw1 = t.w1.data();
  const __m256i bias = _mm256_set1_epi16(s16(kHorizontalBias));
  for (std::size_t j = 0; j < blocks; ++j) {
    const std::size_t e = 16 * j;
    if (mode[j] == 2) {
      for (std::size_t k = e; k < e + 16; ++k) {
        h[k] = static_cast<std::uint16_t>(tw0[k] * row[t.a[k]] + tw1[k] * row[t.b[k]] + kHorizontalBias);
      }
      continue;
    }
    const std::uint8_t* ctl = shuffle + 128 * j;
    const std::uint8_t* p0 = row + window[2 * j];
    const std::uint8_t* p1 = row + window[2 * j + 1];
    const __m256i low = load_two(p0, p1);
    __m256i va = _mm256_shuffle_epi8(low, load256(ctl));
    __m256i vb = _mm256_shuffle_epi8(low, load256(ctl + 32));
    if (mode[j] == 1) {
      const __m256i high = load_two(p0 + 16, p1 + 16);
      va = _mm256_or_si256(va, _mm256_shuffle_epi8(high, load256(ctl + 64)));
      vb = _mm256_or_si256(vb, _mm256_shuffle_epi8(high, load256(ctl + 96)));
    }
    const __m256i sum =
        _mm256_add_epi16(_mm256_mullo_epi16(va, load256(tw0 + e)), _mm256_mullo_epi16(vb, load256(tw1 + e)));
    store256(h + e, _mm256_add_epi16(sum, bias));
  }
}

// The horizontal pass's first-sample shuffles give the sampled bytes as 16-bit lanes; packing keeps their low
// bytes, outputs 0-7 in the first lane and 8-15 in the second.
OLVO_AVX2 void sample_avx2(const HorizontalTaps& t, const std::uint8_t* row, std::uint8_t* out) {
  const std::size_t blocks = t.a.size() / 16;
  const std::uint8_t* mode = t.mode.data();
  const std::uint32_t* window = t.window.data();
  const std::uint8_t* shuffle = t.shuffle.data();
  for (std::size_t j = 0; j < blocks; ++j) {
    const std::size_t e = 16 * j;
    const std::size_t n = std::min<std::size_t>(16, t.count - e);
    if (mode[j] == 2) {
      for (std::size_t k = e; k < e + n; ++k) out[k] = row[t.a[k]];
      continue;
    }
    const std::uint8_t* ctl = shuffle + 128 * j;
    const std::uint8_t* p0 = row + window[2 * j];
    const std::uint8_t* p1 = row + window[2 * j + 1];
    __m256i va = _mm256_shuffle_epi8(load_two(p0, p1), load256(ctl));
    if (mode[j] == 1)
      va = _mm256_or_si256(va, _mm256_shuffle_epi8(load_two(p0 + 16, p1 + 16), load256(ctl + 64)));
    const __m128i bytes = _mm256_castsi256_si128(
        _mm256_permute4x64_epi64(_mm256_packus_epi16(va, va), _MM_SHUFFLE(3, 3, 2, 0)));
    if (n == 16) {
      store128(out + e, bytes);
    } else {
      alignas(16) std::uint8_t last[16];
      store128(last, bytes);
      std::memcpy(out + e, last, n);
    }
  }
}

// 16 values less 128, as 16-bit lanes in order.
OLVO_AVX2 inline __m256i vertical16_avx2(const std::uint16_t* p0, const std::uint16_t* p1, __m256i w) {
  const __m256i a = load256(p0);
  const __m256i b = load256(p1);
  // In-lane unpacks and the in-lane pack undo each other's order.
  const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w), 16);
  const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w), 16);
  return _mm256_packs_epi32(lo, hi);
}

// Packs work within 128-bit lanes; the permute puts the four 64-bit quarters back in order.
OLVO_AVX2 inline __m256i pack_in_order(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
}
// 32 values from two vectors of values less 128.
OLVO_AVX2 inline __m256i to_bytes_avx2(__m256i lo, __m256i hi) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm256_xor_si256(bytes, _mm256_set1_epi8(static_cast<char>(0x80)));
}

OLVO_AVX2 inline void stream256(void* p, __m256i v) {
  _mm256_stream_si256(static_cast<__m256i*>(p), v);
}

OLVO_AVX2 void vertical_avx2(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t fy,
                             std::uint32_t count, std::uint8_t* out, bool stream) {
  const __m256i w = _mm256_set1_epi32(vertical_weights(fy));
  const auto make = [&](std::size_t k) OLVO_AVX2 {
    return to_bytes_avx2(vertical16_avx2(h0 + k, h1 + k, w), vertical16_avx2(h0 + k + 16, h1 + k + 16, w));
  };
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 1, count, 32, stream);
  if (start < count) {
    for (; i < start; i += 32) store256(out + i, make(i));
    for (i = start; i + 32 <= count; i += 32) stream256(out + i, make(i));
  }
  for (; i + 32 <= count; i += 32) store256(out + i, make(i));
  vertical_sse2(h0 + i, h1 + i, fy, count - static_cast<std::uint32_t>(i), out + i, false);
}

OLVO_AVX2 void vertical_yuy2_avx2(const std::uint16_t* l0, const std::uint16_t* l1, std::uint32_t fyl,
                                  const std::uint16_t* c0, const std::uint16_t* c1, std::uint32_t fyc,
                                  std::uint32_t count, std::uint8_t* out, bool stream) {
  const __m256i wl = _mm256_set1_epi32(vertical_weights(fyl));
  const __m256i wc = _mm256_set1_epi32(vertical_weights(fyc));
  const auto make = [&](std::size_t k) OLVO_AVX2 {
    const __m256i luma = _mm256_and_si256(vertical16_avx2(l0 + k, l1 + k, wl), _mm256_set1_epi16(0xFF));
    const __m256i chroma = _mm256_slli_epi16(vertical16_avx2(c0 + k, c1 + k, wc), 8);
    return _mm256_xor_si256(_mm256_or_si256(luma, chroma), _mm256_set1_epi16(s16(0x8080)));
  };
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 2, count, 16, stream);
  if (start < count) {
    for (; i < start; i += 16) store256(out + 2 * i, make(i));
    for (i = start; i + 16 <= count; i += 16) stream256(out + 2 * i, make(i));
  }
  for (; i + 16 <= count; i += 16) store256(out + 2 * i, make(i));
  vertical_yuy2_sse2(l0 + i, l1 + i, fyl, c0 + i, c1 + i, fyc, count - static_cast<std::uint32_t>(i),
                     out + 2 * i, false);
}

OLVO_AVX2 void round_avx2(const std::uint16_t* h, std::uint32_t count, std::uint8_t* out, bool stream) {
  const __m256i k = _mm256_set1_epi16(s16(0x8000));
  const auto make = [&](std::size_t j) OLVO_AVX2 {
    return pack_in_order(_mm256_srli_epi16(_mm256_xor_si256(load256(h + j), k), 8),
                         _mm256_srli_epi16(_mm256_xor_si256(load256(h + j + 16), k), 8));
  };
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 1, count, 32, stream);
  if (start < count) {
    for (; i < start; i += 32) store256(out + i, make(i));
    for (i = start; i + 32 <= count; i += 32) stream256(out + i, make(i));
  }
  for (; i + 32 <= count; i += 32) store256(out + i, make(i));
  round_sse2(h + i, count - static_cast<std::uint32_t>(i), out + i, false);
}

OLVO_AVX2 inline __m256i blend16_avx2(__m128i a, __m128i b, __m256i w0, __m256i w1) {
  const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(a), w0),
                                       _mm256_mullo_epi16(_mm256_cvtepu8_epi16(b), w1));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

OLVO_AVX2 void blend_avx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t fy,
                          std::uint32_t count, std::uint8_t* out) {
  const __m256i w0 = _mm256_set1_epi16(s16(256 - fy));
  const __m256i w1 = _mm256_set1_epi16(s16(fy));
  std::uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    store256(out + i, pack_in_order(blend16_avx2(load128(r0 + i), load128(r1 + i), w0, w1),
                                    blend16_avx2(load128(r0 + i + 16), load128(r1 + i + 16), w0, w1)));
  }
  blend_portable(r0 + i, r1 + i, fy, count - i, out + i);
}

OLVO_AVX2 void interleave_avx2(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint32_t count,
                               std::uint8_t* out, bool stream) {
  std::size_t i = 0;
  const auto put = [&](std::size_t k, bool streaming) OLVO_AVX2 {
    const __m256i l = load256(luma + k);
    const __m256i c = load256(chroma + k);
    const __m256i lo = _mm256_unpacklo_epi8(l, c);  // pairs 0-7 and 16-23
    const __m256i hi = _mm256_unpackhi_epi8(l, c);  // pairs 8-15 and 24-31
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
    if (streaming) {
      stream256(out + 2 * k, first);
      stream256(out + 2 * k + 32, second);
    } else {
      store256(out + 2 * k, first);
      store256(out + 2 * k + 32, second);
    }
  };
  const std::size_t start = stream_start(out, 2, count, 32, stream);
  if (start < count) {
    for (; i < start; i += 32) put(i, false);
    for (i = start; i + 32 <= count; i += 32) put(i, true);
  }
  for (; i + 32 <= count; i += 32) put(i, false);
  interleave_portable(luma + i, chroma + i, count - static_cast<std::uint32_t>(i), out + 2 * i);
}

OLVO_AVX2 void copy_avx2(const std::uint8_t* from, std::size_t count, std::uint8_t* out, bool stream) {
  std::size_t i = 0;
  const std::size_t start = stream_start(out, 1, count, 128, stream);
  if (start < count) {
    std::memcpy(out, from, start);
    for (i = start; i + 128 <= count; i += 128) {
      const __m256i a = load256(from + i), b = load256(from + i + 32);
      const __m256i c = load256(from + i + 64), d = load256(from + i + 96);
      stream256(out + i, a);
      stream256(out + i + 32, b);
      stream256(out + i + 64, c);
      stream256(out + i + 96, d);
    }
  }
  copy_cached(from + i, count - i, out + i);
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

constexpr RowKernelSet kPortable{
    RowKernels::portable,   horizontal_portable, sample_portable,     vertical_portable, round_portable,
    vertical_yuy2_portable, blend_portable,      interleave_portable, copy_portable,     finish_portable};
#if defined(OLVO_NV12_X86)
constexpr RowKernelSet kSse2{RowKernels::sse2, horizontal_sse2,    sample_portable, vertical_sse2,
                             round_sse2,       vertical_yuy2_sse2, blend_sse2,      interleave_sse2,
                             copy_sse2,        finish_sse2};
constexpr RowKernelSet kAvx2{RowKernels::avx2, horizontal_avx2,    sample_avx2, vertical_avx2,
                             round_avx2,       vertical_yuy2_avx2, blend_avx2,  interleave_avx2,
                             copy_avx2,        finish_sse2};
#endif

RowKernels best_row_kernels() {
#if defined(OLVO_NV12_X86)
  static const RowKernels best = cpu_has_avx2() ? RowKernels::avx2 : RowKernels::sse2;
  return best;
#else
  return RowKernels::portable;
#endif
}

// -1: none chosen by a test.
std::atomic<int> g_test_choice{-1};

// The AVX2 block tables: lane l of block j covers outputs 16j + 8l .. 16j + 8l + 7.
void make_shuffle_tables(HorizontalTaps& t) {
  const std::size_t blocks = t.a.size() / 16;
  t.window.assign(2 * blocks, 0);
  t.mode.assign(blocks, 2);
  t.shuffle.assign(128 * blocks, 0x80);
  for (std::size_t j = 0; j < blocks; ++j) {
    // The widest lane decides the window size of the whole block.
    std::uint32_t lo[2] = {0, 0};
    std::uint32_t width = 1;
    for (std::uint32_t l = 0; l < 2; ++l) {
      std::uint32_t first = ~0u, last = 0;
      for (std::uint32_t i = 0; i < 8; ++i) {
        const std::size_t e = 16 * j + 8 * l + i;
        if (e >= t.count) break;
        first = std::min({first, t.a[e], t.b[e]});
        last = std::max({last, t.a[e], t.b[e]});
      }
      if (first == ~0u) continue;  // padding only
      lo[l] = first;
      width = std::max(width, last - first + 1);
    }
    const std::uint32_t window = width <= 16 ? 16 : width <= 32 ? 32 : 0;
    if (window == 0 || t.row_bytes < window) continue;  // per element
    t.mode[j] = window == 16 ? 0 : 1;
    for (std::uint32_t l = 0; l < 2; ++l) {
      // Never read past the row: a window near its end starts earlier and still covers the lane.
      const std::uint32_t start = std::min(lo[l], t.row_bytes - window);
      t.window[2 * j + l] = start;
      for (std::uint32_t i = 0; i < 8; ++i) {
        const std::size_t e = 16 * j + 8 * l + i;
        if (e >= t.count) break;
        const std::uint32_t pos[2] = {t.a[e] - start, t.b[e] - start};
        for (std::uint32_t which = 0; which < 2; ++which) {
          std::uint8_t* ctl = t.shuffle.data() + 128 * j + 32 * which + 16 * l + 2 * i;
          if (pos[which] < 16) {
            ctl[0] = static_cast<std::uint8_t>(pos[which]);
          } else {
            ctl[64] = static_cast<std::uint8_t>(pos[which] - 16);
          }
        }
      }
    }
  }
}

}  // namespace

HorizontalTaps make_horizontal_taps(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
                                    const std::vector<std::uint16_t>& w0,
                                    const std::vector<std::uint16_t>& w1, std::uint32_t row_bytes,
                                    RowKernels kernels) {
  HorizontalTaps t;
  t.count = static_cast<std::uint32_t>(a.size());
  t.row_bytes = row_bytes;
  const std::size_t padded =
      (a.size() + HorizontalTaps::kPad - 1) / HorizontalTaps::kPad * HorizontalTaps::kPad;
  t.a = std::move(a);
  t.b = std::move(b);
  t.a.resize(padded, 0);
  t.b.resize(padded, 0);
  t.w0 = w0;
  t.w1 = w1;
  t.w0.resize(padded, 0);
  t.w1.resize(padded, 0);
  t.sampling = std::all_of(t.w1.begin(), t.w1.end(), [](std::uint16_t w) { return w == 0; });
  if (kernels == RowKernels::avx2) make_shuffle_tables(t);
  return t;
}

std::vector<RowKernels> available_row_kernels() {
  std::vector<RowKernels> all{RowKernels::portable};
#if defined(OLVO_NV12_X86)
  all.push_back(RowKernels::sse2);
  if (best_row_kernels() == RowKernels::avx2) all.push_back(RowKernels::avx2);
#endif
  return all;
}

const RowKernelSet& row_kernels(RowKernels which) {
#if defined(OLVO_NV12_X86)
  if (which == RowKernels::sse2) return kSse2;
  if (which == RowKernels::avx2 && best_row_kernels() == RowKernels::avx2) return kAvx2;
#endif
  (void)which;
  return kPortable;
}

const RowKernelSet& active_row_kernels() {
  const int chosen = g_test_choice.load(std::memory_order_relaxed);
  return row_kernels(chosen >= 0 ? static_cast<RowKernels>(chosen) : best_row_kernels());
}

void choose_row_kernels_for_test(RowKernels which) {
  g_test_choice.store(static_cast<int>(which), std::memory_order_relaxed);
}

void reset_row_kernels_for_test() {
  g_test_choice.store(-1, std::memory_order_relaxed);
}

}  // namespace olvo::nv12
