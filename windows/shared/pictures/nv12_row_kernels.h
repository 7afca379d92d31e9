#pragma once

// The row kernels of the NV12 scaler. Each has a portable reference and SIMD variants (SSE2, which every
// x86-64 CPU has, and AVX2 where the CPU has it), chosen once at run time; every variant writes the same
// bytes.
//
// The scaler's value ((256 - fy) * ((256 - fx) * a0 + fx * b0) + fy * ((256 - fx) * a1 + fx * b1) + 32768) >>
// 16 is computed as the rule groups it: a horizontal pass gives each source row's h = (256 - fx) * a + fx * b
// (at most 65280, exact in 16 bits), and a vertical pass gives ((256 - fy) * h0 + fy * h1 + 32768) >> 16 per
// output.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace olvo::nv12 {

enum class RowKernels { portable, sse2, avx2 };

// The horizontal taps of one plane, ready for the kernels: output element e of a row is
// w0[e] * row[a[e]] + w1[e] * row[b[e]], with a and b byte offsets from the row's start. Every table is
// padded with zero weights to a multiple of kPad elements, so kernels may write whole vectors of h; a row of
// h carries kPad more elements of slack, so that the vertical kernels may read whole vectors past any output.
struct HorizontalTaps {
  static constexpr std::uint32_t kPad = 32;
  std::uint32_t count = 0;      // output elements of a row
  std::uint32_t row_bytes = 0;  // bytes readable from a row's start
  std::vector<std::uint32_t> a, b;
  std::vector<std::uint16_t> w0, w1;
  bool sampling = false;  // every fraction is 0: each output is one source byte (an exact odd ratio)
  // AVX2: one block per 16 outputs, in two lanes of 8, each lane gathering from its own window of 16 or 32
  // bytes of the row with byte shuffles. mode: 0 one window, 1 two windows, 2 too wide (per element).
  std::vector<std::uint32_t> window;  // two starts per block
  std::vector<std::uint8_t> mode;
  std::vector<std::uint8_t> shuffle;  // 128 bytes per block: a low, b low, a high, b high
};

// Kernels that write the target take `stream`: true when the target asked for streaming stores.
struct RowKernelSet {
  RowKernels which;
  // h for every (padded) output element of one source row, in the set's own form (the SIMD sets keep
  // h - 32768), which only the same set's vertical and round read.
  void (*horizontal)(const HorizontalTaps& taps, const std::uint8_t* row, std::uint16_t* h);
  // count bytes row[a[e]]: a row with fy = 0 through taps that only sample, into the target.
  void (*sample)(const HorizontalTaps& taps, const std::uint8_t* row, std::uint8_t* out);
  // count bytes ((256 - fy) * h0 + fy * h1 + 32768) >> 16.
  void (*vertical)(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t fy, std::uint32_t count,
                   std::uint8_t* out, bool stream);
  // count bytes (h + 128) >> 8: a row with fy = 0.
  void (*round)(const std::uint16_t* h, std::uint32_t count, std::uint8_t* out, bool stream);
  // One YUY2 row at once: the vertical pass of a luma row (luma0, luma1, fy_luma) into out[2i] and of a
  // chroma row (U, V alternating) into out[2i + 1], for count pixels. fy = 0 takes the first row alone.
  void (*vertical_yuy2)(const std::uint16_t* luma0, const std::uint16_t* luma1, std::uint32_t fy_luma,
                        const std::uint16_t* chroma0, const std::uint16_t* chroma1, std::uint32_t fy_chroma,
                        std::uint32_t count, std::uint8_t* out, bool stream);
  // count bytes ((256 - fy) * r0 + fy * r1 + 128) >> 8: a row that needs no horizontal step.
  void (*blend)(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t fy, std::uint32_t count,
                std::uint8_t* out);
  // YUY2: luma[i] to out[2i], chroma[i] (U, V alternating) to out[2i + 1], for count bytes of each.
  void (*interleave)(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint32_t count,
                     std::uint8_t* out, bool stream);
  // count bytes as they stand, into the target.
  void (*copy)(const std::uint8_t* from, std::size_t count, std::uint8_t* out, bool stream);
  // After the last row: the target's stores are complete and ordered (streaming stores bypass the cache).
  void (*finish)();
};

// Builds the tables (the AVX2 ones only for that kernel set).
HorizontalTaps make_horizontal_taps(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
                                    const std::vector<std::uint16_t>& w0,
                                    const std::vector<std::uint16_t>& w1, std::uint32_t row_bytes,
                                    RowKernels kernels);

// The kernel sets that this CPU can run, portable first.
std::vector<RowKernels> available_row_kernels();
const RowKernelSet& row_kernels(RowKernels which);
// The set that the scaler uses: the best available, unless a test chose one.
const RowKernelSet& active_row_kernels();

// Test seam: makes the scaler use the given set (an available one) until reset with the best. Only tests call
// it; nothing that a user or the environment controls reaches it.
void choose_row_kernels_for_test(RowKernels which);
void reset_row_kernels_for_test();

}  // namespace olvo::nv12
