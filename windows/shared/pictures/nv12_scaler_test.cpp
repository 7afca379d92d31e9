#include "shared/pictures/nv12_scaler.h"

#include "shared/pictures/nv12_row_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace olvo::nv12 {
namespace {

PictureFormat nv12_of(std::uint32_t w, std::uint32_t h) {
  return {PixelFormat::nv12, w, h};
}

PictureFormat of(std::uint32_t w, std::uint32_t h, bool yuy2) {
  return nv12_of(w, h).as(yuy2 ? PixelFormat::yuy2 : PixelFormat::nv12);
}

std::vector<std::uint8_t> random_nv12(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> p(nv12_of(w, h).bytes());
  std::mt19937 rng(seed);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

// The resampling rule written out literally, one sample at a time, as the reference for the optimised scaler.
void reference_plane(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t step,
                     std::uint32_t offset, Rect s, std::uint8_t* dst, std::uint64_t dst_stride,
                     std::uint32_t dstep, std::uint32_t doffset, std::uint32_t dw, std::uint32_t dh) {
  const auto tx = make_taps(s.width, dw);
  const auto ty = make_taps(s.height, dh);
  for (std::uint32_t r = 0; r < dh; ++r) {
    const std::uint8_t* row0 = src + (s.y + ty[r].i0) * src_stride;
    const std::uint8_t* row1 = src + (s.y + ty[r].i1) * src_stride;
    const std::uint32_t fy = ty[r].frac;
    for (std::uint32_t c = 0; c < dw; ++c) {
      const std::uint64_t a = (s.x + tx[c].i0) * step + offset;
      const std::uint64_t b = (s.x + tx[c].i1) * step + offset;
      const std::uint32_t fx = tx[c].frac;
      const std::uint32_t top = (256 - fx) * row0[a] + fx * row0[b];
      const std::uint32_t bottom = (256 - fx) * row1[a] + fx * row1[b];
      dst[r * dst_stride + c * dstep + doffset] =
          static_cast<std::uint8_t>(((256 - fy) * top + fy * bottom + 32768) >> 16);
    }
  }
}

void reference_scale(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                     const Target& t, bool letterbox) {
  const std::uint32_t tw = t.format.width;
  const std::uint32_t th = t.format.height;
  Rect s{0, 0, sw, sh};
  Rect d{0, 0, tw, th};
  if (letterbox) {
    d = letterbox_rect(sw, sh, tw, th);
    if (d != Rect{0, 0, tw, th}) fill_black(t);
  } else {
    s = crop_rect(sw, sh, tw, th);
  }
  const Rect cs{s.x / 2, s.y / 2, s.width / 2, s.height / 2};
  const std::uint8_t* chroma = src.data() + std::size_t{sw} * sh;
  if (t.format.pixels == PixelFormat::nv12) {
    reference_plane(src.data(), sw, 1, 0, s, t.buffer + d.y * t.pitch + d.x, t.pitch, 1, 0, d.width,
                    d.height);
    std::uint8_t* c0 = t.buffer + (th + d.y / 2) * t.pitch + d.x;
    reference_plane(chroma, sw, 2, 0, cs, c0, t.pitch, 2, 0, d.width / 2, d.height / 2);
    reference_plane(chroma, sw, 2, 1, cs, c0, t.pitch, 2, 1, d.width / 2, d.height / 2);
  } else {
    std::uint8_t* start = t.buffer + d.y * t.pitch + 2 * d.x;
    reference_plane(src.data(), sw, 1, 0, s, start, t.pitch, 2, 0, d.width, d.height);
    reference_plane(chroma, sw, 2, 0, cs, start, t.pitch, 4, 1, d.width / 2, d.height);
    reference_plane(chroma, sw, 2, 1, cs, start, t.pitch, 4, 3, d.width / 2, d.height);
  }
}

struct Buffer {
  std::vector<std::uint8_t> bytes;
  Target target;
  Buffer(std::uint32_t w, std::uint32_t h, bool yuy2, std::uint64_t padding = 0, std::uint8_t fill = 0xEE) {
    const PictureFormat format = of(w, h, yuy2);
    bytes.assign((format.stride() + padding) * format.rows(), fill);
    target = {bytes.data(), bytes.size(), format.stride() + padding, format};
  }
};

// Runs a test body once with each row kernel set that this CPU has (portable, SSE2, AVX2).
class EachKernel : public ::testing::TestWithParam<RowKernels> {
 protected:
  void SetUp() override { choose_row_kernels_for_test(GetParam()); }
  void TearDown() override { reset_row_kernels_for_test(); }
};

std::string kernel_name(const ::testing::TestParamInfo<RowKernels>& info) {
  switch (info.param) {
    case RowKernels::portable:
      return "portable";
    case RowKernels::sse2:
      return "sse2";
    case RowKernels::avx2:
      return "avx2";
  }
  return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, ::testing::ValuesIn(available_row_kernels()), kernel_name);

TEST_P(EachKernel, MatchesTheLiteralRuleToTheBit) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  // The camera's cases, exact odd ratios (3:1, sampling with no blend), windows wider than the vector kernels
  // gather from (6:1), upscales, rows narrower than a vector and widths that leave a partial vector.
  const Case cases[] = {{1920, 1080, 1280, 720},  {1920, 1080, 640, 480},   {1920, 1080, 1080, 1920},
                        {1080, 1920, 1920, 1080}, {1920, 1080, 1920, 1080}, {1920, 1080, 3840, 2160},
                        {64, 48, 2, 2},           {2, 2, 62, 18},           {1080, 1920, 640, 360},
                        {1920, 1080, 320, 240},   {1080, 1920, 720, 1280},  {1080, 1920, 1080, 1920},
                        {30, 18, 94, 50},         {1920, 1080, 640, 360},   {34, 20, 30, 18}};
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    const auto src = random_nv12(c.sw, c.sh, seed++);
    for (bool yuy2 : {false, true}) {
      for (bool letterbox : {false, true}) {
        for (Stores stores : {Stores::cached, Stores::streaming}) {
          SCOPED_TRACE(::testing::Message()
                       << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << (yuy2 ? " YUY2" : " NV12")
                       << (letterbox ? " letterbox" : " crop")
                       << (stores == Stores::streaming ? " streaming" : " cached"));
          Buffer ours(c.dw, c.dh, yuy2, 6);
          Buffer reference(c.dw, c.dh, yuy2, 6);
          ours.target.stores = stores;
          ASSERT_TRUE(scale({src, nv12_of(c.sw, c.sh)}, ours.target, letterbox));
          if (!yuy2 && c.sw == c.dw && c.sh == c.dh) {
            // Same size: a row copy, padding untouched.
            for (std::uint32_t r = 0; r < nv12_of(c.sw, c.sh).rows(); ++r) {
              ASSERT_EQ(0,
                        std::memcmp(ours.bytes.data() + r * ours.target.pitch, src.data() + r * c.sw, c.sw));
              ASSERT_EQ(ours.bytes[r * ours.target.pitch + c.sw], 0xEE);
            }
            continue;
          }
          reference_scale(src, c.sw, c.sh, reference.target, letterbox);
          ASSERT_EQ(ours.bytes, reference.bytes);
        }
      }
    }
  }
}

// The kernels keep intermediate sums in 16-bit lanes: samples at 0 and 255 reach both ends of every range.
TEST_P(EachKernel, ExtremeSamplesStayExact) {
  for (int pattern = 0; pattern < 3; ++pattern) {
    std::vector<std::uint8_t> src(nv12_of(960, 540).bytes());
    for (std::size_t i = 0; i < src.size(); ++i) {
      src[i] = pattern == 0 ? 0 : pattern == 1 ? 255 : ((i / 3 + i / 960) % 2 == 0 ? 0 : 255);
    }
    for (auto [dw, dh] : {std::pair{540u, 960u}, std::pair{640u, 360u}, std::pair{1280u, 720u}}) {
      for (bool yuy2 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << pattern << " " << dw << "x" << dh << (yuy2 ? " YUY2" : " NV12"));
        Buffer ours(dw, dh, yuy2, 2);
        Buffer reference(dw, dh, yuy2, 2);
        ASSERT_TRUE(scale({src, nv12_of(960, 540)}, ours.target, false));
        reference_scale(src, 960, 540, reference.target, false);
        ASSERT_EQ(ours.bytes, reference.bytes);
      }
    }
  }
}

// A packed target of the source's size is the source as it stands: one copy of the whole picture, with either
// store kind (the cached copy of a long block is the CPU's string copy), at an address off a 64-byte line.
TEST_P(EachKernel, SameSizeNv12IsOneCopyOfThePicture) {
  const auto src = random_nv12(1920, 1080, 9);
  for (Stores stores : {Stores::cached, Stores::streaming}) {
    std::vector<std::uint8_t> bytes(src.size() + 8, 0xEE);
    const Target t{bytes.data() + 3, src.size(), 1920, nv12_of(1920, 1080), stores};
    ASSERT_TRUE(scale({src, nv12_of(1920, 1080)}, t, false));
    EXPECT_EQ(0, std::memcmp(t.buffer, src.data(), src.size()));
    EXPECT_EQ(bytes[2], 0xEE);
    EXPECT_EQ(bytes[3 + src.size()], 0xEE);
  }
}

TEST_P(EachKernel, SameSizeYuy2CopiesLumaAndSpreadsChromaRows) {
  const auto src = random_nv12(1920, 1080, 7);
  Buffer out(1920, 1080, true);
  ASSERT_TRUE(scale({src, nv12_of(1920, 1080)}, out.target, false));
  const std::uint8_t* chroma = src.data() + 1920 * 1080;
  for (std::uint32_t r : {0u, 1u, 2u, 3u, 539u, 1078u, 1079u}) {
    const std::uint8_t* row = out.bytes.data() + r * out.target.pitch;
    for (std::uint32_t x = 0; x < 1920; ++x) ASSERT_EQ(row[2 * x], src[r * 1920 + x]) << r << "," << x;
    // Chroma row positions 128r - 64, clamped: fractions 0, 64, 192, 64, 192, ..., and 0 in the last row.
    const std::int64_t pos = std::clamp<std::int64_t>(128 * std::int64_t{r} - 64, 0, 539 * 256);
    const auto i0 = static_cast<std::uint32_t>(pos / 256);
    const auto fy = static_cast<std::uint32_t>(pos % 256);
    const std::uint32_t i1 = std::min(i0 + 1, 539u);
    for (std::uint32_t g = 0; g < 960; ++g) {
      const std::uint32_t u =
          ((256 - fy) * 256 * chroma[i0 * 1920 + 2 * g] + fy * 256 * chroma[i1 * 1920 + 2 * g] + 32768) >> 16;
      ASSERT_EQ(row[4 * g + 1], u) << r << "," << g;
    }
  }
}

TEST(Nv12Scale, RegionsForCropAndLetterbox) {
  EXPECT_EQ(crop_rect(1920, 1080, 640, 480), (Rect{240, 0, 1440, 1080}));
  EXPECT_EQ(crop_rect(1920, 1080, 1080, 1920), (Rect{656, 0, 606, 1080}));
  EXPECT_EQ(crop_rect(1920, 1080, 1280, 720), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(crop_rect(1080, 1920, 1920, 1080), (Rect{0, 656, 1080, 606}));
  EXPECT_EQ(letterbox_rect(1080, 1920, 1920, 1080), (Rect{656, 0, 606, 1080}));
  EXPECT_EQ(letterbox_rect(1920, 1080, 1080, 1920), (Rect{0, 656, 1080, 606}));
  EXPECT_EQ(letterbox_rect(1920, 1080, 1280, 720), (Rect{0, 0, 1280, 720}));
  // Never empty: extreme ratios keep at least two pixels.
  constexpr std::uint32_t w = kLargestVideo.width, h = kLargestVideo.height;
  EXPECT_EQ(letterbox_rect(w, 2, 2, h).height, 2u);
  EXPECT_EQ(crop_rect(2, h, w, 2).height, 2u);
}

TEST_P(EachKernel, LetterboxFillsOnlyOutsideThePicture) {
  auto src = random_nv12(1080, 1920, 3);
  Buffer out(1920, 1080, false);
  ASSERT_TRUE(scale({src, nv12_of(1080, 1920)}, out.target, true));
  const std::uint8_t* row = out.bytes.data() + 500 * 1920;
  EXPECT_EQ(row[655], 16);
  EXPECT_EQ(row[656 + 606], 16);
  const std::uint8_t* crow = out.bytes.data() + (1080 + 250) * 1920;
  EXPECT_EQ(crow[655], 128);
  EXPECT_EQ(crow[1262], 128);
  // Equal aspect ratio: nothing is black.
  std::vector<std::uint8_t> white(nv12_of(1920, 1080).bytes(), 235);
  Buffer same(1280, 720, false);
  ASSERT_TRUE(scale({white, nv12_of(1920, 1080)}, same.target, true));
  EXPECT_EQ(same.bytes, std::vector<std::uint8_t>(same.bytes.size(), 235));
}

TEST(Nv12Scale, TapsFollowTheSampleCentres) {
  EXPECT_EQ(make_taps(4, 2), (std::vector<Tap>{{0, 1, 128}, {2, 3, 128}}));
  EXPECT_EQ(make_taps(2, 4), (std::vector<Tap>{{0, 1, 0}, {0, 1, 64}, {0, 1, 192}, {1, 1, 0}}));
  EXPECT_TRUE(make_taps(5, 0).empty());
}

TEST(Nv12Scale, RefusesBadSizesSourcesAndTargets) {
  const auto src = random_nv12(64, 48, 9);
  struct Case {
    const char* what;
    std::uint32_t sw, sh, dw, dh;
    std::int64_t stride_delta, size_delta;
    PixelFormat pixels;
    bool ok;
  };
  const Case cases[] = {
      {"fits exactly", 64, 48, 32, 24, 0, 0, PixelFormat::nv12, true},
      {"fits exactly YUY2", 64, 48, 32, 24, 0, 0, PixelFormat::yuy2, true},
      {"stride below row bytes", 64, 48, 32, 24, -1, 0, PixelFormat::nv12, false},
      {"stride below YUY2 row bytes", 64, 48, 32, 24, -2, 0, PixelFormat::yuy2, false},
      {"last row one byte short", 64, 48, 32, 24, 0, -1, PixelFormat::nv12, false},
      {"width past the largest", 64, 48, kLargestVideo.width + 2, 24, 0, 0, PixelFormat::nv12, false},
      {"height past the largest", 64, 48, 32, kLargestVideo.height + 2, 0, 0, PixelFormat::nv12, false},
      {"odd width", 64, 48, 33, 24, 0, 0, PixelFormat::nv12, false},
      {"odd height", 64, 48, 32, 23, 0, 0, PixelFormat::nv12, false},
      {"zero width", 64, 48, 0, 24, 0, 0, PixelFormat::nv12, false},
      {"source of another size", 64, 46, 32, 24, 0, 0, PixelFormat::nv12, false},
      {"odd source", 63, 48, 32, 24, 0, 0, PixelFormat::nv12, false},
      {"RGBA target", 64, 48, 32, 24, 0, 0, PixelFormat::rgba, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureFormat format{c.pixels, c.dw, c.dh};
    const std::uint64_t row = format.stride();
    const std::uint64_t rows = format.rows();
    const auto stride = static_cast<std::uint64_t>(static_cast<std::int64_t>(row) + c.stride_delta);
    const std::uint64_t size = rows == 0 ? 0 : (rows - 1) * stride + row;
    std::vector<std::uint8_t> buffer(size + 16, 0xEE);
    const Target t{buffer.data(), static_cast<std::uint64_t>(static_cast<std::int64_t>(size) + c.size_delta),
                   stride, format};
    EXPECT_EQ(scale({src, nv12_of(c.sw, c.sh)}, t, false), c.ok);
    if (!c.ok) {
      EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xEE)) << "nothing written";
    }
  }
}

TEST(Nv12Scale, BufferFitsWithoutOverflow) {
  EXPECT_TRUE(buffer_fits(100, 10, 10, 10));
  EXPECT_FALSE(buffer_fits(99, 10, 10, 10));
  EXPECT_FALSE(buffer_fits(100, 9, 10, 10));
  // (rows - 1) * stride wraps around 2^64 to a small number: refused, not accepted.
  EXPECT_FALSE(buffer_fits(1000, std::uint64_t{1} << 63, 10, 3));
  EXPECT_FALSE(buffer_fits(~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, 2));
}

TEST(Nv12Scale, FillBlackLeavesThePaddingAlone) {
  Buffer nv12(4, 4, false, 2);
  fill_black(nv12.target);
  EXPECT_EQ(nv12.bytes,
            (std::vector<std::uint8_t>{16,  16,  16,  16,  0xEE, 0xEE, 16,  16,  16,  16,  0xEE, 0xEE,
                                       16,  16,  16,  16,  0xEE, 0xEE, 16,  16,  16,  16,  0xEE, 0xEE,
                                       128, 128, 128, 128, 0xEE, 0xEE, 128, 128, 128, 128, 0xEE, 0xEE}));
  Buffer yuy2(2, 2, true, 1);
  fill_black(yuy2.target);
  EXPECT_EQ(yuy2.bytes, (std::vector<std::uint8_t>{16, 128, 16, 128, 0xEE, 16, 128, 16, 128, 0xEE}));
}

}  // namespace
}  // namespace olvo::nv12
