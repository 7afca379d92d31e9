#include "camera.h"

#include "harness_test.h"
#include "shared/h264/h264_slice.h"
#include "shared/h264/h264_sps.h"
#include "stamp/stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace olvo::phone {
namespace {

int nal_type(const std::vector<std::uint8_t>& nal) {
  return nal.empty() ? -1 : nal[0] & 0x1F;
}

std::vector<std::uint8_t> annex_b(const EncodedPicture& picture, const H264Encoder& encoder) {
  std::vector<std::uint8_t> out;
  const auto put = [&out](const std::vector<std::uint8_t>& nal) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  };
  if (picture.keyframe) {
    for (const auto& set : encoder.parameter_sets()) put(set);
  }
  for (const auto& nal : picture.nals) put(nal);
  return out;
}

TEST(Camera, EncodesStampedPicturesThatDecodeAtOnceInOrder) {
  struct Size {
    std::uint32_t width, height;
  };
  for (const Size size : {Size{1280, 720}, Size{1080, 1920}}) {
    std::string error;
    auto camera = Camera::open({size.width, size.height, 30, 10}, "", error);
    ASSERT_TRUE(camera) << error;
    const auto& sets = camera->encoder().parameter_sets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(nal_type(sets[0]), 7);
    EXPECT_EQ(nal_type(sets[1]), 8);

    testing::PictureDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    for (std::uint32_t frame = 0; frame < 24; ++frame) {
      const bool requested = frame == 0 || frame == 13;
      const auto picture = camera->capture(frame, requested);
      ASSERT_TRUE(picture) << frame;
      // IDR on request and every 10 frames after the last one; slices only, no parameter sets or SEI inside.
      const bool periodic = frame == 10 || frame == 23;
      EXPECT_EQ(picture->keyframe, requested || periodic) << frame;
      for (const auto& nal : picture->nals) EXPECT_EQ(nal_type(nal), picture->keyframe ? 5 : 1) << frame;
      // No B-frames and no delay: each access unit yields its own picture right away.
      const auto stamp = decoder.decode(annex_b(*picture, camera->encoder()));
      ASSERT_TRUE(stamp) << "no picture out for frame " << frame;
      EXPECT_EQ(*stamp, frame);
    }
    EXPECT_EQ(decoder.width, size.width);
    EXPECT_EQ(decoder.height, size.height);
  }
}

TEST(Camera, BFramesMakeReorderedVideoThatKeepsEachPicturesNumber) {
  std::string error;
  auto camera = Camera::open({1280, 720, 30, 60, 2}, "", error);
  ASSERT_TRUE(camera) << error;
  const auto sps = h264::parse_sps(camera->encoder().parameter_sets().at(0));
  ASSERT_TRUE(sps);
  EXPECT_TRUE(h264::declares_reordering(*sps));

  testing::PictureDecoder decoder(false);
  ASSERT_TRUE(decoder.ok());
  std::vector<std::uint32_t> sent;  // tags, in decoding order
  std::vector<std::uint32_t> shown;
  bool b_slices = false;
  const auto take = [&](const EncodedPicture& picture) {
    EXPECT_EQ(picture.tag.capture_us, 1000u * picture.tag.frame);
    sent.push_back(picture.tag.frame);
    for (const auto& nal : picture.nals) b_slices = b_slices || h264::is_b_slice(nal);
    const auto out = decoder.decode(annex_b(picture, camera->encoder()));
    if (out && *out) shown.push_back(**out);
  };
  for (std::uint32_t frame = 0; frame < 30; ++frame) {
    const auto picture = camera->capture(frame, frame == 0, 1000u * frame);
    ASSERT_TRUE(picture) << frame;
    if (!picture->nals.empty()) take(*picture);
  }
  while (const auto held = camera->drain()) take(*held);
  for (const auto& stamp : decoder.finish()) {
    if (stamp) shown.push_back(*stamp);
  }
  EXPECT_TRUE(b_slices);
  ASSERT_EQ(sent.size(), 30u);
  EXPECT_FALSE(std::is_sorted(sent.begin(), sent.end()));
  std::vector<std::uint32_t> all(30);
  std::iota(all.begin(), all.end(), 0u);
  std::vector<std::uint32_t> sorted = sent;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all);
  // Put back into display order, every picture shows its own number.
  EXPECT_EQ(shown, all);
}

TEST(Camera, WritesAnAnnexBFileThatDecodesFromTheStart) {
  const std::string path = ::testing::TempDir() + "phone_sim_camera_test.h264";
  {
    std::string error;
    auto camera = Camera::open({1280, 720, 30, 5}, path, error);
    ASSERT_TRUE(camera) << error;
    for (std::uint32_t frame = 0; frame < 8; ++frame) ASSERT_TRUE(camera->capture(frame, frame == 0));
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::remove(path.c_str());

  // Cut at the access unit delimiters; every access unit then decodes on its own, in order.
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1 &&
        (bytes[i + 4] & 0x1F) == 9) {
      units.emplace_back();
    }
    ASSERT_FALSE(units.empty()) << "the file does not open with an access unit delimiter";
    units.back().push_back(bytes[i]);
  }
  for (std::size_t i = bytes.size() >= 4 ? bytes.size() - 4 : 0; i < bytes.size(); ++i)
    units.back().push_back(bytes[i]);
  ASSERT_EQ(units.size(), 8u);
  testing::PictureDecoder decoder;
  for (std::uint32_t frame = 0; frame < units.size(); ++frame) {
    const auto stamp = decoder.decode(units[frame]);
    ASSERT_TRUE(stamp) << frame;
    EXPECT_EQ(*stamp, frame);
  }
}

}  // namespace
}  // namespace olvo::phone
