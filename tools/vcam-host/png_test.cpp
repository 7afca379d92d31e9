#include "png.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace olvo::host {
namespace {

TEST(Png, SmallPictureIsTheStandardFile) {
  // A red and a blue pixel; the expected bytes are those of a stored-block PNG written by a reference
  // encoder.
  const std::uint8_t rgb[] = {255, 0, 0, 0, 0, 255};
  const std::vector<std::uint8_t> expected = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7B,
      0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x07,
      0x00, 0xF8, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x07, 0x00, 0x01, 0xFF, 0x55,
      0x36, 0xBA, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(encode_png(rgb, 2, 1), expected);
}

TEST(Png, ImageDataOverOneStoredBlockIsSplitAtItsLimit) {
  // 16384 rows of one pixel: 65536 raw bytes with the filter bytes, one more than a stored block holds.
  const std::vector<std::uint8_t> rgb(16384 * 3, 7);
  const auto png = encode_png(rgb.data(), 1, 16384);
  const std::size_t z = 8 + 25 + 8 + 2;  // signature, IHDR chunk, IDAT length and type, zlib header
  ASSERT_GT(png.size(), z + 65535 + 5 + 6);
  EXPECT_EQ(png[z], 0);  // not the last block
  EXPECT_EQ(png[z + 1] | (png[z + 2] << 8), 65535);
  EXPECT_EQ((png[z + 3] | (png[z + 4] << 8)), 0);
  const std::size_t second = z + 5 + 65535;
  EXPECT_EQ(png[second], 1);  // the last block
  EXPECT_EQ(png[second + 1] | (png[second + 2] << 8), 1);
}

TEST(Png, YuvConversionKeepsBlackWhiteAndPrimaries) {
  // Limited-range luma 16 and 235 are black and white; NV12 and YUY2 of the same pixels agree.
  const std::uint8_t y[] = {16, 235, 16, 235};
  const std::uint8_t uv[] = {128, 128};
  const auto nv12 = nv12_to_rgb(y, 2, uv, 2, 2, 2);
  EXPECT_THAT(std::vector<std::uint8_t>(nv12.begin(), nv12.begin() + 6),
              testing::ElementsAre(0, 0, 0, 255, 255, 255));
  const std::uint8_t yuy2[] = {16, 128, 235, 128};
  EXPECT_THAT(yuy2_to_rgb(yuy2, 4, 2, 1), testing::ElementsAre(0, 0, 0, 255, 255, 255));
  // Pure red in BT.601 limited range.
  const std::uint8_t red_y[] = {81, 81, 81, 81};
  const std::uint8_t red_uv[] = {90, 240};
  const auto red = nv12_to_rgb(red_y, 2, red_uv, 2, 2, 2);
  EXPECT_NEAR(red[0], 255, 2);
  EXPECT_NEAR(red[1], 0, 2);
  EXPECT_NEAR(red[2], 0, 2);
}

}  // namespace
}  // namespace olvo::host
