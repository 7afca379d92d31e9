#include "shared/pictures/nv12_pictures.h"

#include <gtest/gtest.h>

#include <vector>

namespace olvo::nv12 {
namespace {

// A decoded picture with padded rows, as decoders hand them over.
struct Decoded {
  std::vector<std::uint8_t> luma, chroma;
  Planes planes;
  Decoded(std::uint32_t w, std::uint32_t h, std::uint64_t pitch, std::uint8_t y = 100, std::uint8_t uv = 50) {
    luma.assign(pitch * h, y);
    chroma.assign(pitch * (h / 2), uv);
    planes = {luma, pitch, chroma, pitch, w, h};
  }
  std::uint8_t& y(std::uint64_t x, std::uint64_t row) { return luma[row * planes.luma_pitch + x]; }
};

std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h) {
  return std::vector<std::uint8_t>(nv12_bytes(w, h), 0xEE);
}

TEST(Nv12CopyInto, KeepsTheTopLeftAndPadsWithBlack) {
  struct Case {
    const char* what;
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{"taller decoded picture loses its last rows", 1920, 1088, 1920, 1080},
                        {"smaller picture gets black margins", 1280, 720, 1920, 1080},
                        {"sizes below 64 are fine", 4, 2, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded src(c.sw, c.sh, c.sw + 64);
    for (std::uint32_t r = 0; r < c.sh; ++r) src.y(0, r) = static_cast<std::uint8_t>(r);
    auto dst = frame(c.dw, c.dh);
    ASSERT_TRUE(copy_into(src.planes, dst, {PixelFormat::nv12, c.dw, c.dh}));
    const std::uint32_t cw = std::min(c.sw, c.dw), ch = std::min(c.sh, c.dh);
    for (std::uint32_t r = 0; r < c.dh; ++r) {
      for (std::uint32_t x = 0; x < c.dw; ++x) {
        const std::uint8_t expected = r >= ch || x >= cw ? 16 : x == 0 ? static_cast<std::uint8_t>(r) : 100;
        ASSERT_EQ(dst[std::size_t{r} * c.dw + x], expected) << r << "," << x;
      }
    }
    for (std::uint32_t r = 0; r < c.dh / 2; ++r) {
      for (std::uint32_t x = 0; x < c.dw; ++x) {
        ASSERT_EQ(dst[std::size_t{c.dw} * c.dh + std::size_t{r} * c.dw + x],
                  r >= ch / 2 || x >= cw ? 128 : 50);
      }
    }
  }
}

TEST(Nv12CopyInto, RefusesOddSizesShortSpansAndPlanesThatDoNotFit) {
  constexpr PictureFormat kSquare{PixelFormat::nv12, 64, 64};
  Decoded src(64, 64, 64);
  auto dst = frame(64, 64);
  EXPECT_FALSE(copy_into(src.planes, dst, {PixelFormat::nv12, 63, 64}));
  EXPECT_FALSE(copy_into(src.planes, std::span(dst).first(dst.size() - 1), kSquare));
  Planes odd = src.planes;
  odd.width = 63;
  EXPECT_FALSE(copy_into(odd, dst, kSquare));
  Planes short_luma = src.planes;
  short_luma.luma = short_luma.luma.first(short_luma.luma.size() - 1);
  EXPECT_FALSE(copy_into(short_luma, dst, kSquare));
  Planes narrow_pitch = src.planes;
  narrow_pitch.chroma_pitch = 62;
  EXPECT_FALSE(copy_into(narrow_pitch, dst, kSquare));
  Planes huge_pitch = src.planes;
  huge_pitch.luma_pitch = std::uint64_t{1} << 62;  // (rows - 1) * pitch wraps
  EXPECT_FALSE(copy_into(huge_pitch, dst, kSquare));
  EXPECT_FALSE(copy_into(src.planes, dst, kSquare.as(PixelFormat::yuy2))) << "NV12 frames only";
  EXPECT_EQ(dst, frame(64, 64)) << "nothing written";
}

TEST(Nv12Preview, LevelsMapToBlackAndWhite) {
  for (bool portrait : {false, true}) {
    for (auto [y, rgb] : {std::pair{16, 0}, std::pair{235, 255}}) {
      Decoded src(1920, 1080, 1920, static_cast<std::uint8_t>(y), 128);
      std::vector<std::uint8_t> out(kPreviewBytes);
      ASSERT_TRUE(render_preview(src.planes, portrait, out));
      for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], rgb);
        ASSERT_EQ(out[i + 1], rgb);
        ASSERT_EQ(out[i + 2], rgb);
        ASSERT_EQ(out[i + 3], 255);
      }
    }
  }
}

TEST(Nv12Preview, AveragesThreeByThreeBoxesOfALandscapePicture) {
  Decoded src(1920, 1080, 2048, 0, 128);
  for (std::uint32_t r = 0; r < 1080; ++r) {
    for (std::uint32_t x = 0; x < 1920; ++x)
      src.y(x, r) = static_cast<std::uint8_t>(16 + (x * 7 + r * 13) % 200);
  }
  std::vector<std::uint8_t> out(kPreviewBytes);
  ASSERT_TRUE(render_preview(src.planes, false, out));
  for (auto [ox, oy] : {std::pair{0u, 0u}, std::pair{639u, 359u}, std::pair{100u, 200u}}) {
    std::uint32_t sum = 0;
    for (std::uint32_t dy = 0; dy < 3; ++dy) {
      for (std::uint32_t dx = 0; dx < 3; ++dx) sum += src.y(3 * ox + dx, 3 * oy + dy);
    }
    const int luma = static_cast<int>((sum + 4) / 9);
    EXPECT_EQ(out[(oy * 640 + ox) * 4], clamp_u8((298 * (luma - 16) + 128) >> 8)) << ox << "," << oy;
  }
}

TEST(Nv12Preview, CropsAPortraitPictureToItsCentreRows) {
  // Rows 656 to 1262 of a 1080 x 1920 picture are what a landscape preview shows: 607 rows from row 656.
  Decoded inside(1080, 1920, 1080, 16, 128);
  Decoded outside(1080, 1920, 1080, 235, 128);
  for (std::uint32_t r = 656; r < 656 + 607; ++r) {
    for (std::uint32_t x = 0; x < 1080; ++x) {
      inside.y(x, r) = 235;
      outside.y(x, r) = 16;
    }
  }
  std::vector<std::uint8_t> a(kPreviewBytes), b(kPreviewBytes);
  ASSERT_TRUE(render_preview(inside.planes, false, a));
  ASSERT_TRUE(render_preview(outside.planes, false, b));
  for (std::size_t i = 0; i < a.size(); i += 4) {
    ASSERT_EQ(a[i], 255) << i / 4;
    ASSERT_EQ(b[i], 0) << i / 4;
  }
}

TEST(Nv12Preview, Refuses) {
  Decoded src(64, 64, 64);
  std::vector<std::uint8_t> out(kPreviewBytes + 1, 7);
  EXPECT_FALSE(render_preview(src.planes, false, out));
  EXPECT_FALSE(render_preview(src.planes, false, std::span(out).first(kPreviewBytes - 1)));
  Planes short_chroma = src.planes;
  short_chroma.chroma = short_chroma.chroma.first(short_chroma.chroma.size() - 1);
  EXPECT_FALSE(render_preview(short_chroma, false, std::span(out).first(kPreviewBytes)));
  EXPECT_EQ(out, std::vector<std::uint8_t>(kPreviewBytes + 1, 7));
}

TEST(Nv12FromBgra, GreyLevelsAndRefusals) {
  struct Case {
    std::uint8_t grey, y;
  };
  for (const Case c : {Case{255, 235}, Case{0, 16}, Case{243, 225}}) {
    std::vector<std::uint8_t> bgra(8 * 4 * 4, c.grey);
    auto out = frame(8, 4);
    ASSERT_TRUE(from_bgra(bgra, 32, 8, 4, out));
    for (std::size_t i = 0; i < 32; ++i) ASSERT_EQ(out[i], c.y);
    for (std::size_t i = 32; i < out.size(); ++i) ASSERT_EQ(out[i], 128);
  }
  // Pure red: luma from the red weight only, chroma clamped into 16..240.
  std::vector<std::uint8_t> red(2 * 2 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i + 2] = 255;
  auto out = frame(2, 2);
  ASSERT_TRUE(from_bgra(red, 8, 2, 2, out));
  EXPECT_EQ(out[0], ((47 * 255 + 128) >> 8) + 16);
  EXPECT_EQ(out[4], ((-26 * 1020 + 512) >> 10) + 128);
  EXPECT_EQ(out[5], 240);

  std::vector<std::uint8_t> bgra(8 * 4 * 4);
  auto dst = frame(8, 4);
  EXPECT_FALSE(from_bgra(bgra, 31, 8, 4, dst));
  EXPECT_FALSE(from_bgra(std::span(bgra).first(bgra.size() - 1), 32, 8, 4, dst));
  EXPECT_FALSE(from_bgra(bgra, 32, 8, 4, std::span(dst).first(dst.size() - 1)));
  EXPECT_FALSE(from_bgra(bgra, 32, 7, 4, dst));
  EXPECT_EQ(dst, frame(8, 4));
}

TEST(Nv12Backdrop, GreyFarFromDiscsAndTheFirstDiscsCentre) {
  std::vector<std::uint8_t> bgra(1920 * 1080 * 4);
  ASSERT_TRUE(render_backdrop(bgra, 1920, 1080));
  EXPECT_EQ(read_rgb(bgra.data(), 1920 * 4, 1100, 40), (Rgb{243, 243, 243}));
  const std::uint8_t* centre = bgra.data() + (340 * 1920 + 203) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(centre, centre + 4), (std::vector<std::uint8_t>{240, 217, 201, 255}));
  std::vector<std::uint8_t> small(62 * 64 * 4);
  EXPECT_FALSE(render_backdrop(small, 62, 64));
  EXPECT_FALSE(render_backdrop(std::span(bgra).first(bgra.size() - 4), 1920, 1080));
}

TEST(Nv12ToU8, RoundsHalfAwayFromZeroAndClamps) {
  const std::pair<float, int> cases[] = {{0.5f, 1},  {1.5f, 2},     {2.5f, 3},     {0.49f, 0},
                                         {-0.5f, 0}, {254.5f, 255}, {300.0f, 255}, {-3.0f, 0}};
  for (auto [in, out] : cases) EXPECT_EQ(to_u8(in), out) << in;
}

TEST(Nv12Waiting, IsTheBackdropInNv12) {
  auto out = frame(1920, 1080);
  ASSERT_TRUE(render_waiting(out, kExchangeFrame));
  EXPECT_FALSE(render_waiting(out, kExchangeFrame.as(PixelFormat::yuy2))) << "NV12 frames only";
  EXPECT_EQ(out[40 * 1920 + 1100], 225);
  EXPECT_EQ(out[1920 * 1080 + 20 * 1920 + 1100], 128);
  for (auto [w, h, shorten] :
       {std::tuple{62u, 64u, 0u}, std::tuple{66u, 63u, 0u}, std::tuple{64u, 64u, 1u}}) {
    std::vector<std::uint8_t> f(nv12_bytes(w, h) - shorten, 0xEE);
    EXPECT_FALSE(render_waiting(f, {PixelFormat::nv12, w, h}));
    EXPECT_FALSE(test_pattern(f, w, h, 0));
    EXPECT_EQ(f, std::vector<std::uint8_t>(f.size(), 0xEE));
  }
}

TEST(Nv12TestPattern, RampBarAndCounterBlocks) {
  auto f = frame(1920, 1080);
  auto luma = [&](std::uint32_t x, std::uint32_t y) { return f[std::size_t{y} * 1920 + x]; };
  auto bar_at = [&](std::uint32_t row) {
    for (std::uint32_t x = 0; x < 1920; ++x) {
      if (luma(x, row) == 235 && x < 1919) return x;
    }
    return 1920u;
  };
  auto blocks = [&] {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 16; ++i) bits = bits << 1 | (luma(32 + 48 * i + 39, 50) == 235 ? 1 : 0);
    return bits;
  };
  struct Case {
    std::uint64_t counter;
    std::uint32_t bar;
    std::uint32_t blocks;
  };
  for (const Case c :
       {Case{0, 0, 0}, Case{116, 0, 116}, Case{1, 16, 1}, Case{117, 16, 117}, Case{0x1ABCD, 0, 0xABCD}}) {
    SCOPED_TRACE(c.counter);
    ASSERT_TRUE(test_pattern(f, 1920, 1080, c.counter));
    if (c.counter != 0x1ABCD) {
      EXPECT_EQ(bar_at(500), c.bar);
    }
    EXPECT_EQ(blocks(), c.blocks);
  }
  // The ramp runs from 16 to 235 and the chroma is neutral.
  ASSERT_TRUE(test_pattern(f, 1920, 1080, 40));
  EXPECT_EQ(luma(0, 1000), 16);
  EXPECT_EQ(luma(1919, 1000), 235);
  EXPECT_EQ(luma(960, 1000), 960 * 219 / 1919 + 16);
  EXPECT_EQ(luma(791, 60), 16) << "block 15 is off for counter 40";
  EXPECT_EQ(luma(800, 60), 800 * 219 / 1919 + 16) << "between blocks the ramp shows";
  for (std::size_t i = 1920 * 1080; i < f.size(); ++i) ASSERT_EQ(f[i], 128);
}

TEST(Nv12TestPattern, NarrowFramesKeepTheBarAtColumnZero) {
  for (std::uint32_t w : {64u, 66u, 78u, 80u}) {
    auto f = frame(w, 64);
    for (std::uint64_t counter : {0u, 1u, 5u}) {
      ASSERT_TRUE(test_pattern(f, w, 64, counter)) << w;
      const std::uint64_t positions = (w - 64) / 16;
      const std::uint64_t bar = positions == 0 ? 0 : counter % positions * 16;
      for (std::uint64_t x = bar; x < std::min<std::uint64_t>(bar + 64, w); ++x) {
        ASSERT_EQ(f[10 * w + x], 235) << w << " " << counter << " " << x;
      }
    }
  }
}

}  // namespace
}  // namespace olvo::nv12
