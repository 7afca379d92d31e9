#include "app/preview_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/testing/section_test_stamp.h"

namespace olvo::app {
namespace {

using L = PreviewLayout;

// An in-memory section that "exists" once the feeder has made it.
struct FakeSection : PreviewSectionPort {
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(L::kSectionSize / 8);
  bool exists = false;
  int maps = 0;
  int unmaps = 0;

  std::span<std::uint8_t> bytes() { return {reinterpret_cast<std::uint8_t*>(words.data()), L::kSectionSize}; }
  PreviewMapResult map() override {
    ++maps;
    // ERROR_FILE_NOT_FOUND, as OpenFileMappingW gives it for a name that nobody made.
    if (!exists) return Failure<PreviewOpenReason>{PreviewOpenReason::absent, 2, {}};
    return std::span<const std::uint8_t>(bytes());
  }
  void unmap() override { ++unmaps; }
};

struct RelayFixture : ::testing::Test {
  FakeSection section;
  std::uint64_t now = 5000;
  PreviewReader reader{section, [this] { return now; }};
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(kPreviewBufferSize),
                                          std::vector<std::uint8_t>(kPreviewBufferSize)};
  std::uint64_t slot = 0;
  std::optional<PreviewSectionWriter> writer;
  std::uint64_t frame = 0;

  void feeder_starts() {
    section.exists = true;
    PreviewSectionWriter::initialize(section.bytes());
    writer = PreviewSectionWriter::attach(section.bytes());
  }
  void feeder_writes(bool portrait) {
    testing::stamp_picture(writer->begin_write(), ++frame);
    writer->commit(portrait);
  }
  std::optional<std::wstring> tick() {
    now += kPreviewTimerMs;
    return preview_tick(slot, buffers[slot], reader);
  }
};

TEST_F(RelayFixture, TheSectionIsLookedForAtMostEveryHalfSecond) {
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(tick());  // 1.5 s of ticks
  EXPECT_EQ(section.maps, 3) << "three attempts in 1.5 s";
  feeder_starts();
  feeder_writes(false);
  int ticks = 0;
  std::optional<std::wstring> event;
  while (!(event = tick())) ++ticks;
  EXPECT_LE(ticks, 500 / int{kPreviewTimerMs} + 1);
  EXPECT_EQ(*event, L"{\"event\":\"preview\",\"data\":{\"slot\":0,\"portrait\":false}}");
}

TEST_F(RelayFixture, SlotsAlternateAndNoPictureIsAnnouncedTwice) {
  feeder_starts();
  feeder_writes(false);
  ASSERT_EQ(tick(), preview_event(0, false));
  EXPECT_TRUE(testing::picture_has_stamp(buffers[0], 1));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(tick()) << "the feeder is paused";

  feeder_writes(true);
  ASSERT_EQ(tick(), L"{\"event\":\"preview\",\"data\":{\"slot\":1,\"portrait\":true}}");
  EXPECT_TRUE(testing::picture_has_stamp(buffers[1], 2));
  EXPECT_TRUE(testing::picture_has_stamp(buffers[0], 1)) << "the buffer the page shows is left alone";

  feeder_writes(false);
  feeder_writes(false);  // two pictures between ticks: only the newest is copied
  ASSERT_EQ(tick(), preview_event(0, false));
  EXPECT_TRUE(testing::picture_has_stamp(buffers[0], 4));
  EXPECT_FALSE(tick());
}

TEST_F(RelayFixture, AMissingOrWrongSizedBufferSkipsTheTickWithoutTakingThePicture) {
  feeder_starts();
  feeder_writes(false);
  std::vector<std::uint8_t> small(100);
  EXPECT_FALSE(preview_tick(slot, small, reader));
  EXPECT_FALSE(preview_tick(slot, {}, reader));
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(tick(), preview_event(0, false)) << "the picture is still new";
}

TEST_F(RelayFixture, ASectionThatIsNotAPreviewSectionIsGivenBackAndTriedAgain) {
  section.exists = true;  // made, but without the magic word
  EXPECT_FALSE(tick());
  EXPECT_EQ(section.unmaps, 1);
  feeder_starts();
  feeder_writes(true);
  for (int i = 0; i < 40 && !tick(); ++i) {
  }
  EXPECT_EQ(section.maps, 2);
  EXPECT_EQ(slot, 1u);
}

}  // namespace
}  // namespace olvo::app
