#include "shared/sections/exchange_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "shared/testing/section_test_stamp.h"

namespace olvo {
namespace {

using L = ExchangeLayout;

// A zero-filled, 8-aligned stand-in for the mapped section.
struct Section {
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(L::kSectionSize / 8);
  std::span<std::uint8_t> bytes() { return {reinterpret_cast<std::uint8_t*>(words.data()), L::kSectionSize}; }
  std::uint64_t word(std::uint64_t offset) { return L::word(bytes(), offset); }
  void set(std::uint64_t offset, std::uint64_t v) { std::memcpy(bytes().data() + offset, &v, 8); }
  std::uint64_t sequence(std::uint64_t slot) { return word(L::slot_offset(slot) + L::kSequence); }
};

Section initialized() {
  Section s;
  ExchangeSectionWriter::initialize(s.bytes());
  return s;
}

void write_frame(ExchangeSectionWriter& w, std::uint64_t frame, std::uint64_t publish,
                 bool portrait = false) {
  testing::stamp_picture(w.begin_write(), frame);
  w.commit({frame, frame + 1, publish, portrait});
}

std::vector<std::uint8_t> picture_buffer() {
  return std::vector<std::uint8_t>(L::kPictureSize);
}

TEST(ExchangeLayout, SlotsAndSizesMatchTheSection) {
  EXPECT_EQ(L::slot_offset(0), 0x1000u);
  EXPECT_EQ(L::slot_offset(1), 0x2F9000u);
  EXPECT_EQ(L::slot_offset(2), 0x5F1000u);
  EXPECT_EQ(L::slot_offset(3), L::kSectionSize);
  EXPECT_LE(L::kSlotHeader + L::kPictureSize, L::kSlotStride);
}

TEST(ExchangeSection, FreshSectionHasNoFrameAndFirstCommitUsesSlotZero) {
  Section s = initialized();
  EXPECT_EQ(s.word(L::kMagicOffset), L::kMagic);
  auto reader = ExchangeSectionReader::attach(s.bytes());
  ASSERT_TRUE(reader.valid());
  auto dest = picture_buffer();
  EXPECT_FALSE(reader.read_latest(dest, 1000, 3000000));

  auto writer = ExchangeSectionWriter::attach(s.bytes());
  ASSERT_TRUE(writer.valid());
  write_frame(writer, 77, 900, true);
  EXPECT_EQ(s.word(L::kLatestOffset), 256u);
  EXPECT_EQ(s.word(L::kPublishTimeOffset), 900u);
  const auto got = reader.read_latest(dest, 1000, 3000000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ExchangeFrameInfo{77, 78, 900, true}));
  EXPECT_TRUE(testing::picture_has_stamp(dest, 77));
}

TEST(ExchangeSection, SlotsCycleAndANewWriterContinuesAfterTheNewest) {
  Section s = initialized();
  auto writer = ExchangeSectionWriter::attach(s.bytes());
  const std::uint64_t expected_slots[] = {0, 1, 2, 0};
  for (std::uint64_t i = 0; i < 4; ++i) {
    write_frame(writer, i, 10);
    EXPECT_EQ(s.word(L::kLatestOffset) & 0xFF, expected_slots[i]);
  }
  EXPECT_EQ(s.word(L::kLatestOffset), (4u << 8) | 0);

  // A restarted feeder finds slot 1 newest: it starts with slot 2 and counts from 1 again.
  s.set(L::kLatestOffset, (9u << 8) | 1);
  auto restarted = ExchangeSectionWriter::attach(s.bytes());
  write_frame(restarted, 5, 10);
  EXPECT_EQ(s.word(L::kLatestOffset), (1u << 8) | 2);
}

TEST(ExchangeSection, SequenceGoesOddWhileWrittenAndSkipsAnOddLeftover) {
  struct Case {
    const char* what;
    std::uint64_t before, during, after;
  };
  const Case cases[] = {
      {"complete slot", 6, 7, 8}, {"left odd by a dead writer", 7, 9, 10}, {"fresh", 0, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s = initialized();
    s.set(L::slot_offset(0) + L::kSequence, c.before);
    auto writer = ExchangeSectionWriter::attach(s.bytes());
    writer.begin_write();
    EXPECT_EQ(s.sequence(0), c.during);
    writer.commit({1, 0, 5, false});
    EXPECT_EQ(s.sequence(0), c.after);
  }
}

TEST(ExchangeSection, BeginAgainWithoutCommitReusesTheSlot) {
  // The feeder drops a frame whose filling failed and begins again: nothing became visible in between.
  Section s = initialized();
  auto writer = ExchangeSectionWriter::attach(s.bytes());
  write_frame(writer, 1, 10);
  writer.begin_write();
  EXPECT_EQ(s.sequence(1), 1u);
  writer.begin_write();
  EXPECT_EQ(s.sequence(1), 3u);
  EXPECT_EQ(s.word(L::kLatestOffset), 256u);
  writer.commit({2, 0, 11, false});
  EXPECT_EQ(s.sequence(1), 4u);
  EXPECT_EQ(s.word(L::kLatestOffset), (2u << 8) | 1);
}

TEST(ExchangeSection, ReaderRefusesStaleFutureTornAndMalformedFrames) {
  constexpr std::uint64_t kMaxAge = 3000000;
  constexpr std::uint64_t kPublished = 5000000;
  struct Case {
    const char* what;
    std::uint64_t now;
    std::uint64_t latest;    // 0: as committed
    std::uint64_t sequence;  // 0: as committed
    std::uint64_t portrait;  // 2 and more: malformed
    std::size_t destination;
    bool frame;
  };
  const Case cases[] = {
      {"exactly the maximum age", kPublished + kMaxAge, 0, 0, 0, L::kPictureSize, true},
      {"one microsecond older", kPublished + kMaxAge + 1, 0, 0, 0, L::kPictureSize, false},
      {"published now", kPublished, 0, 0, 1, L::kPictureSize, true},
      {"published in the future", kPublished - 1, 0, 0, 0, L::kPictureSize, false},
      {"slot number 3 is not reduced", kPublished, (1u << 8) | 3, 0, 0, L::kPictureSize, false},
      {"slot number 0xFF", kPublished, (1u << 8) | 0xFF, 0, 0, L::kPictureSize, false},
      {"slot being written", kPublished, 0, 3, 0, L::kPictureSize, false},
      {"portrait word 2", kPublished, 0, 0, 2, L::kPictureSize, false},
      {"destination one byte short", kPublished, 0, 0, 0, L::kPictureSize - 1, false},
      {"destination one byte long", kPublished, 0, 0, 0, L::kPictureSize + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s = initialized();
    auto writer = ExchangeSectionWriter::attach(s.bytes());
    write_frame(writer, 3, kPublished);
    if (c.latest != 0) s.set(L::kLatestOffset, c.latest);
    if (c.sequence != 0) s.set(L::slot_offset(0) + L::kSequence, c.sequence);
    s.set(L::slot_offset(0) + L::kPortrait, c.portrait);
    std::vector<std::uint8_t> dest(c.destination);
    const auto got = ExchangeSectionReader::attach(s.bytes()).read_latest(dest, c.now, kMaxAge);
    EXPECT_EQ(got.has_value(), c.frame);
    if (got) {
      EXPECT_EQ(got->portrait, c.portrait == 1);
    }
  }
}

TEST(ExchangeSection, AttachRefusesOtherLayoutsSizesAndMisalignedViews) {
  Section s = initialized();
  for (int bit = 0; bit < 64; ++bit) {
    s.set(L::kMagicOffset, L::kMagic ^ (std::uint64_t{1} << bit));
    EXPECT_FALSE(ExchangeSectionWriter::attach(s.bytes()).valid()) << bit;
    EXPECT_FALSE(ExchangeSectionReader::attach(s.bytes()).valid()) << bit;
  }
  s.set(L::kMagicOffset, L::kMagic);
  EXPECT_FALSE(ExchangeSectionReader::attach(s.bytes().first(L::kSectionSize - 8)).valid());
  std::vector<std::uint64_t> bigger(L::kSectionSize / 8 + 1);
  bigger[0] = L::kMagic;
  EXPECT_FALSE(
      ExchangeSectionWriter::attach({reinterpret_cast<std::uint8_t*>(bigger.data()), L::kSectionSize + 8})
          .valid());
  std::uint64_t misaligned_magic = L::kMagic;
  std::memcpy(reinterpret_cast<std::uint8_t*>(bigger.data()) + 4, &misaligned_magic, 8);
  EXPECT_FALSE(
      ExchangeSectionReader::attach({reinterpret_cast<std::uint8_t*>(bigger.data()) + 4, L::kSectionSize})
          .valid());
  // A section created but not yet initialized has no magic.
  Section blank;
  EXPECT_FALSE(ExchangeSectionReader::attach(blank.bytes()).valid());
}

TEST(ExchangeSectionDeathTest, ContractBreachesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Section blank;
  EXPECT_DEATH(ExchangeSectionWriter::attach(blank.bytes()).begin_write(), "");
  Section s = initialized();
  EXPECT_DEATH(ExchangeSectionWriter::attach(s.bytes()).commit({}), "");
  EXPECT_DEATH(ExchangeSectionWriter::initialize(s.bytes().first(L::kSectionSize - 8)), "");
  EXPECT_DEATH(L::word(s.bytes(), 4), "");
  EXPECT_DEATH(L::word(s.bytes(), L::kSectionSize - 4), "");
}

// One writer thread publishes stamped frames many times faster than a reader copies them, so copies are
// overwritten while they run: every frame that the reader gets back must be whole and carry its own metadata;
// torn copies must be dropped, never returned.
TEST(ExchangeSection, ConcurrentReaderNeverGetsATornFrame) {
  Section s = initialized();
  auto writer = ExchangeSectionWriter::attach(s.bytes());
  const auto reader = ExchangeSectionReader::attach(s.bytes());
  constexpr std::uint64_t kFrames = 20000;
  testing::ReaderPacing pacing;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::uint64_t n = 1; n <= kFrames; ++n) {
      write_frame(writer, n, n, n % 2 == 0);
      pacing.writer_published(n);
    }
    done.store(true);
  });
  auto dest = picture_buffer();
  std::uint64_t returned = 0;
  std::uint64_t torn = 0;
  std::uint64_t previous = 0;
  while (!done.load()) {
    const auto got = reader.read_latest(dest, ~std::uint64_t{0}, ~std::uint64_t{0});
    pacing.reader_attempted();
    if (!got) continue;
    ++returned;
    if (!testing::picture_has_stamp(dest, got->frame_number)) ++torn;
    EXPECT_EQ(got->capture_time, got->frame_number + 1);
    EXPECT_EQ(got->publish_time, got->frame_number);
    EXPECT_EQ(got->portrait, got->frame_number % 2 == 0);
    EXPECT_GE(got->frame_number, previous);
    previous = got->frame_number;
  }
  producer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_GT(returned, 0u);
  const auto last = reader.read_latest(dest, ~std::uint64_t{0}, ~std::uint64_t{0});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->frame_number, kFrames);
  EXPECT_TRUE(testing::picture_has_stamp(dest, kFrames));
}

}  // namespace
}  // namespace olvo
