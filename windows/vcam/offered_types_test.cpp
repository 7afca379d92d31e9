#include "vcam/offered_types.h"

#include <gtest/gtest.h>

namespace olvo::vcam {
namespace {

TEST(OfferedTypes, StrideAndBitRateFollowTheLayout) {
  struct Row {
    std::uint32_t stride, bitrate;
  };
  const Row expected[10] = {
      {1920, 746'496'000}, {1280, 331'776'000}, {640, 110'592'000}, {3840, 995'328'000}, {2560, 442'368'000},
      {1280, 147'456'000}, {1080, 746'496'000}, {720, 331'776'000}, {2160, 995'328'000}, {1440, 442'368'000}};
  for (std::size_t i = 0; i < offered_types.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(offered_types[i].format.stride(), expected[i].stride);
    EXPECT_EQ(offered_types[i].average_bitrate(), expected[i].bitrate);
  }
}

TEST(OfferedTypes, FindMatchesSubtypeSizeAndExactly30fps) {
  struct Case {
    const char* name;
    TypeDescription type;
    std::optional<std::size_t> row;
  };
  const Case cases[] = {
      {"NV12 1080p", {kFourccNv12, 1920, 1080, 30, 1}, 0},
      {"YUY2 720p", {kFourccYuy2, 1280, 720, 30, 1}, 4},
      {"portrait YUY2 720x1280", {kFourccYuy2, 720, 1280, 30, 1}, 9},
      {"60/1 is not offered", {kFourccNv12, 1280, 720, 60, 1}, std::nullopt},
      {"60/2 is not offered either", {kFourccNv12, 1280, 720, 60, 2}, std::nullopt},
      {"size not offered", {kFourccNv12, 800, 600, 30, 1}, std::nullopt},
      {"other subtype", {fourcc('M', 'J', 'P', 'G'), 1920, 1080, 30, 1}, std::nullopt},
      {"no frame rate", {kFourccNv12, 1920, 1080, std::nullopt, std::nullopt}, std::nullopt},
      {"no subtype", {std::nullopt, 1920, 1080, 30, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_offered_type(c.type), c.row);
  }
}

}  // namespace
}  // namespace olvo::vcam
