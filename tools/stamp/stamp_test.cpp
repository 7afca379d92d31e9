/*
 * Draws stamps into synthetic pictures, sends the luma through simulated picture handling and
 * checks what the reader makes of it. A picture starts in stamped_picture, passes through scale,
 * crop_centre, fit_into and degrade in the combination a case asks for, and ends in read. Each
 * helper returns a new Luma and leaves its input alone, so they nest freely. Further tests cover
 * interleaved channels, pictures that must be refused, writes that must not happen and the
 * counting across the 24-bit wrap.
 */
#include "stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace olvo::stamp {
namespace {

// A luma plane (the reader needs no more) with the NV12 picture it came from.
struct Luma {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows are packed with no padding, so the row pitch equals the width; the helpers index with y *
  // width + x and rely on this.
  std::vector<std::uint8_t> pixels;
  // Returns int so that callers can sum and weight pixels without wrapping at 255. There is no
  // range check: callers keep x and y inside the picture.
  int at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// A busy picture: colour bars and a diagonal ramp, so that the band's surroundings are not plain grey.
Luma stamped_picture(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  std::vector<std::uint8_t> y(std::size_t{width} * height);
  std::vector<std::uint8_t> uv(std::size_t{width} * height / 2, 90);
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Eight vertical bars: the even ones are flat 235, the odd ones a diagonal ramp that runs
      // from 16 to 235 and starts again.
      y[row * width + x] = static_cast<std::uint8_t>(((x * 8 / width) % 2) ? 16 + (x + row) % 220 : 235);
    }
  }
  // EXPECT and not ASSERT, because ASSERT needs a function returning void.
  EXPECT_TRUE(write_stamp({y, width, uv, width, width, height}, frame));
  return {width, height, y};
}

std::optional<std::uint32_t> read(const Luma& luma) {
  return read_stamp_plane(luma.pixels.data(), luma.width, 1, luma.width, luma.height);
}

Luma scale(const Luma& in, std::uint32_t width, std::uint32_t height) {
  Luma out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Box average over the source area of this pixel (down) or bilinear (up): what a scaler does.
      const double sx0 = double(x) * in.width / width, sx1 = double(x + 1) * in.width / width;
      const double sy0 = double(y) * in.height / height, sy1 = double(y + 1) * in.height / height;
      double sum = 0, n = 0;
      // The horizontal ratio alone picks the method for both directions, so callers should shrink
      // or enlarge both together. At equal size the box is one pixel and the picture is copied.
      if (sx1 - sx0 >= 1.0) {
        // Source pixels that are only partly covered count in full. From 1440 to 640 columns the
        // step is 2.25: output 0 averages columns 0 to 2 and output 1 columns 2 to 4, so column 2
        // counts in both.
        for (auto yy = std::uint32_t(sy0); yy < std::uint32_t(std::ceil(sy1)) && yy < in.height; ++yy)
          for (auto xx = std::uint32_t(sx0); xx < std::uint32_t(std::ceil(sx1)) && xx < in.width; ++xx) {
            sum += in.at(xx, yy);
            ++n;
          }
      } else {
        // Pixel centres lie at half positions, hence the 0.5. From 640 to 1920, output 2 has its
        // centre at 0.83 and so reads at 0.33: two thirds of column 0 and one third of column 1.
        // Output 0 would fall at -0.33 and is held at 0.
        const double fx = std::max(0.0, (sx0 + sx1) / 2 - 0.5), fy = std::max(0.0, (sy0 + sy1) / 2 - 0.5);
        const auto x0 = std::min(std::uint32_t(fx), in.width - 1),
                   y0 = std::min(std::uint32_t(fy), in.height - 1);
        // On the last column or row the neighbour is the pixel itself, so the blend stays inside
        // the picture.
        const auto x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
        const double ax = fx - x0, ay = fy - y0;
        sum = (in.at(x0, y0) * (1 - ax) + in.at(x1, y0) * ax) * (1 - ay) +
              (in.at(x0, y1) * (1 - ax) + in.at(x1, y1) * ax) * ay;
        n = 1;
      }
      out.pixels[y * width + x] = static_cast<std::uint8_t>(std::lround(sum / n));
    }
  }
  return out;
}

// A decoder that is not bit-exact and a lossy codec: levels squeezed, edges blurred, noise added.
Luma degrade(const Luma& in) {
  Luma out = in;
  // The fixed seed gives every call the same noise sequence, so a failure repeats.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-14, 14);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      int sum = 0, n = 0;
      for (int dx = -1; dx <= 1; ++dx) {
        const auto xx = static_cast<std::int64_t>(x) + dx;
        // At the left and right edges the blur averages two pixels instead of three.
        if (xx < 0 || xx >= in.width) continue;
        sum += in.at(static_cast<std::uint32_t>(xx), y);
        ++n;
      }
      // Black 16 becomes 41 and white 235 becomes 205, each give or take 14, so a reader cannot
      // count on the drawn levels.
      const int v = 30 + (sum / n) * 190 / 255 + noise(random);
      out.pixels[y * in.width + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return out;
}

Luma crop_centre(const Luma& in, std::uint32_t width, std::uint32_t height) {
  Luma out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  // The crop must not exceed the source, or these unsigned differences wrap. From 1920 to 1440
  // columns, left is 240; the strip, starting near column 320, keeps about 80 columns of grey on
  // each side.
  const std::uint32_t left = (in.width - width) / 2, top = (in.height - height) / 2;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      out.pixels[y * width + x] = in.pixels[(y + top) * in.width + x + left];
  return out;
}

// The picture scaled to fit inside a black canvas, centred (letterbox or pillarbox).
Luma fit_into(const Luma& in, std::uint32_t width, std::uint32_t height) {
  // The smaller ratio makes both sides fit, which also keeps the margins below from wrapping. A
  // 1080x1920 picture in 640x360 gets 0.1875: 202.5 columns, cut to 202, with 219 black ones to
  // the left.
  const double s = std::min(double(width) / in.width, double(height) / in.height);
  const Luma inner = scale(in, std::uint32_t(in.width * s) & ~1u, std::uint32_t(in.height * s) & ~1u);
  Luma out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 16)};
  const std::uint32_t left = (width - inner.width) / 2, top = (height - inner.height) / 2;
  for (std::uint32_t y = 0; y < inner.height; ++y)
    for (std::uint32_t x = 0; x < inner.width; ++x)
      out.pixels[(y + top) * width + x + left] = inner.pixels[y * inner.width + x];
  return out;
}

struct Case {
  std::string name;
  std::uint32_t width, height;
  // Turns the freshly stamped picture into the one the reader gets.
  std::function<Luma(const Luma&)> road;
};

TEST(Stamp, ReadsBackAfterTheRoadsAPictureTakes) {
  const std::vector<Case> cases = {
      {"as drawn 1080p", 1920, 1080, [](const Luma& l) { return l; }},
      {"as drawn portrait", 1080, 1920, [](const Luma& l) { return l; }},
      {"as drawn 720p", 1280, 720, [](const Luma& l) { return l; }},
      {"preview size and back", 1920, 1080,
       [](const Luma& l) { return scale(scale(l, 640, 360), 1920, 1080); }},
      {"preview size, degraded", 1920, 1080, [](const Luma& l) { return degrade(scale(l, 640, 360)); }},
      {"720p up to 1080p, degraded", 1280, 720, [](const Luma& l) { return degrade(scale(l, 1920, 1080)); }},
      {"cropped to 4:3", 1920, 1080,
       [](const Luma& l) { return degrade(scale(crop_centre(l, 1440, 1080), 640, 480)); }},
      {"letterboxed into 4:3", 1920, 1080, [](const Luma& l) { return degrade(fit_into(l, 640, 480)); }},
      {"portrait pillarboxed into 1080p", 1080, 1920,
       [](const Luma& l) { return degrade(fit_into(l, 1920, 1080)); }},
      {"portrait centre-cropped to landscape", 1080, 1920,
       [](const Luma& l) { return degrade(crop_centre(l, 1080, 608)); }},
      {"portrait pillarboxed into 640x360", 1080, 1920,
       [](const Luma& l) { return degrade(fit_into(l, 640, 360)); }},
      {"smallest picture", kMinWidth, kMinHeight, [](const Luma& l) { return l; }},
  };
  for (const Case& c : cases) {
    // No bits set, the lowest alone, a mixture, all 24, and a number above 24 bits, which must
    // come back as 0x345678.
    for (const std::uint32_t frame : {0u, 1u, 0x5A5A5Au, 0xFFFFFFu, 0x12345678u}) {
      const Luma seen = c.road(stamped_picture(c.width, c.height, frame));
      EXPECT_EQ(read(seen), frame & kValueMask) << c.name << ", frame " << frame;
    }
  }
}

TEST(Stamp, ReadsOneChannelOfAnRgbaPicture) {
  const Luma luma = scale(stamped_picture(1920, 1080, 4242), 640, 360);
  std::vector<std::uint8_t> rgba(luma.pixels.size() * 4);
  for (std::size_t i = 0; i < luma.pixels.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) rgba[i * 4 + c] = luma.pixels[i];
    rgba[i * 4 + 3] = 255;
  }
  // Starts at byte 1, the green channel, and steps 4 bytes per pixel.
  EXPECT_EQ(read_stamp_plane(rgba.data() + 1, std::size_t{640} * 4, 4, 640, 360), 4242u);
}

TEST(Stamp, RefusesWhatIsNoStamp) {
  // An unstamped picture: the colour bars of the fixture without the band.
  Luma plain{640, 360, std::vector<std::uint8_t>(640 * 360)};
  for (std::uint32_t i = 0; i < plain.pixels.size(); ++i)
    plain.pixels[i] = std::uint8_t((i % 640) * 8 / 640 % 2 ? 16 : 235);
  EXPECT_FALSE(read(plain));
  Luma grey{640, 360, std::vector<std::uint8_t>(640 * 360, 128)};
  EXPECT_FALSE(read(grey));

  // One number cell flipped across the whole strip: the check bits no longer match.
  Luma flipped = stamped_picture(1920, 1080, 77);
  // The strip's left edge and the cell width, worked out from the layout: 320 and 35.
  const std::uint32_t left = 1920 / 6, cell = (1920 - 2 * left) / 36;
  for (std::uint32_t y = 0; y < flipped.height; ++y) {
    // Cell 10 is the ninth number bit, worth 32768, which is zero in 77. The margin of 4 keeps the
    // flip off the cell's computed edges.
    for (std::uint32_t x = left + 10 * cell + 4; x < left + 11 * cell - 4; ++x) {
      std::uint8_t& p = flipped.pixels[y * 1920 + x];
      if (p == 16)
        p = 235;
      else if (p == 235)
        p = 16;
    }
  }
  EXPECT_FALSE(read(flipped));

  // Too small to read (cells under 2 pixels).
  EXPECT_FALSE(read(scale(stamped_picture(1920, 1080, 5), 96, 54)));
}

TEST(Stamp, WritesNothingIntoAPictureTooSmall) {
  std::vector<std::uint8_t> y(std::size_t{kMinWidth} * kMinHeight, 1), uv(y.size() / 2, 1);
  // First a picture two columns too narrow, then one of sufficient size with an empty chroma
  // plane. The luma is compared after both, so a writer that drew before checking chroma would be
  // caught.
  EXPECT_FALSE(write_stamp({y, kMinWidth, uv, kMinWidth, kMinWidth - 2, kMinHeight}, 1));
  EXPECT_FALSE(write_stamp({y, kMinWidth, {}, kMinWidth, kMinWidth, kMinHeight}, 1));
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](std::uint8_t v) { return v == 1; }));
}

TEST(Stamp, UnwrapFindsTheNearestFullNumber) {
  struct Row {
    std::uint64_t previous;
    std::uint32_t value;
    std::uint64_t expected;
  };
  // In the late-frame row, 0xFFFFFE is 4 behind while the next candidate, 0x1FFFFFE, is nearly a
  // full wrap ahead. In the row with previous 5, the nearest match would be -2, so the first
  // non-negative one is expected.
  const Row rows[] = {
      {0, 0, 0},
      {10, 11, 11},
      {10, 9, 9},
      {0xFFFFFF, 0, 0x1000000},         // forward across the wrap
      {0x1000002, 0xFFFFFE, 0xFFFFFE},  // a late frame from before the wrap
      {5, 0xFFFFFE, 0xFFFFFE},          // never below zero
      {0x3000005, 7, 0x3000007},
  };
  for (const Row& r : rows)
    EXPECT_EQ(unwrap(r.previous, r.value), r.expected) << r.previous << " " << r.value;
}

}  // namespace
}  // namespace olvo::stamp
