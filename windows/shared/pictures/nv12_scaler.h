#pragma once

// Conversion of a packed NV12 picture into the size and layout (NV12 or YUY2) that a camera client chose, in
// one pass: centre crop or letterbox, bilinear resampling with 8-bit fractions, integer-only and exact to the
// bit.

#include <cstdint>
#include <span>
#include <vector>

#include "shared/pictures/picture_format.h"

namespace olvo::nv12 {

// How the target's rows are written. cached: ordinary stores, which leave the picture in the cache for a
// reader that comes soon after. streaming: non-temporal stores that go past the cache; they save fetching
// each line before it is written, but whoever reads the picture next finds it in main memory.
enum class Stores { cached, streaming };

// The source: a packed NV12 picture of the given format.
struct Source {
  std::span<const std::uint8_t> bytes;
  PictureFormat format;
};

// The destination, NV12 or YUY2 (format.pixels): the rows of the format, `pitch` apart, from buffer on;
// NV12's chroma rows begin at row format.height.
struct Target {
  std::uint8_t* buffer = nullptr;
  std::uint64_t size = 0;  // bytes available from buffer
  std::uint64_t pitch = 0;
  PictureFormat format;
  Stores stores = Stores::cached;
};

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One destination column or row: the two source indices and the weight of the second in 1/256.
struct Tap {
  std::uint64_t i0 = 0, i1 = 0;
  std::uint32_t frac = 0;
  friend bool operator==(const Tap&, const Tap&) = default;
};

// A plane as the resampler walks it: element e of row r is at base[r * stride + e * step + offset]. The
// destination's width and height are the elements and rows to write; a source's are unused (its rectangle
// says what is read).
template <class Byte>
struct StepPlane {
  Byte* base = nullptr;
  std::uint64_t size = 0;
  std::uint64_t stride = 0;
  std::uint32_t step = 1;
  std::uint32_t offset = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SourcePlane = StepPlane<const std::uint8_t>;
using DestPlane = StepPlane<std::uint8_t>;

// Writes the target from the source; false (nothing written) for sizes out of range, a pixel format other
// than those above, source bytes of another length than the format's or a target too small for its pitch and
// rows.
bool scale(const Source& source, const Target& target, bool letterbox);

// The largest centred source region with the destination's aspect ratio.
Rect crop_rect(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);
// The largest centred destination region with the source's aspect ratio.
Rect letterbox_rect(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);

// 1..kLargestVideo.width by 1..kLargestVideo.height, both even.
bool is_valid_scaler_size(std::uint32_t width, std::uint32_t height);
// stride >= row bytes and size >= (rows - 1) * stride + row bytes, without overflow.
bool buffer_fits(std::uint64_t size, std::uint64_t stride, std::uint64_t row_bytes, std::uint64_t rows);
// Black (luma 16, chroma 128) over the format's stride of every row; the rest of a row is kept.
void fill_black(const Target& target);
std::vector<Tap> make_taps(std::uint64_t n, std::uint64_t m);
// Resamples rectangle s of the source plane over the whole destination plane.
void resample_plane(const SourcePlane& source, const Rect& s, const DestPlane& dest);

}  // namespace olvo::nv12
