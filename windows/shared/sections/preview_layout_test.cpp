/*
 * Runs the preview writer and reader against an ordinary memory block in place of a mapped
 * section. The tests check the slot offsets, the skipping of a picture already returned, the
 * refusal of malformed words and of another layout's magic, and finally a reader racing a writer
 * thread. Pictures carry a numeric stamp, so a test can tell which picture it received and whether
 * it is whole.
 */
#include "shared/sections/preview_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "shared/sections/exchange_layout.h"
#include "shared/testing/section_test_stamp.h"

namespace olvo {
namespace {

using L = PreviewLayout;

// Backed by 64-bit words because view_fits demands an 8-aligned base. The vector starts zeroed, so
// the section has no magic until initialize runs.
struct Section {
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(L::kSectionSize / 8);
  std::span<std::uint8_t> bytes() { return {reinterpret_cast<std::uint8_t*>(words.data()), L::kSectionSize}; }
  std::uint64_t word(std::uint64_t offset) { return L::word(bytes(), offset); }
  void set(std::uint64_t offset, std::uint64_t v) { std::memcpy(bytes().data() + offset, &v, 8); }
};

void write_picture(PreviewSectionWriter& w, std::uint64_t stamp, bool portrait) {
  testing::stamp_picture(w.begin_write(), stamp);
  w.commit(portrait);
}

// With a header page of 0x1000 and a stride of 0xE2000, slot 1 starts at 0x1000 + 0xE2000 =
// 0xE3000, and the offset one past the last slot must equal the section size.
TEST(PreviewLayout, SlotsEndAtTheSectionEnd) {
  EXPECT_EQ(L::slot_offset(1), 0xE3000u);
  EXPECT_EQ(L::slot_offset(2), 0x1C5000u);
  EXPECT_EQ(L::slot_offset(3), L::kSectionSize);
}

TEST(PreviewSection, ReaderSkipsThePictureItReturnedLast) {
  Section s;
  PreviewSectionWriter::initialize(s.bytes());
  auto writer = PreviewSectionWriter::attach(s.bytes());
  const auto reader = PreviewSectionReader::attach(s.bytes());
  ASSERT_TRUE(writer.valid());
  ASSERT_TRUE(reader.valid());
  std::vector<std::uint8_t> dest(L::kPictureSize);
  EXPECT_FALSE(reader.read_latest(dest, 0));

  write_picture(writer, 1, true);
  // The first picture has counter 1 and goes to slot 0, so the word is (1 << 8) | 0 = 256.
  EXPECT_EQ(s.word(L::kLatestOffset), 256u);
  auto got = reader.read_latest(dest, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (PreviewFrameInfo{256, true}));
  EXPECT_TRUE(testing::picture_has_stamp(dest, 1));
  EXPECT_FALSE(reader.read_latest(dest, 256));

  write_picture(writer, 2, false);
  got = reader.read_latest(dest, 256);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (PreviewFrameInfo{(2u << 8) | 1, false}));
  EXPECT_TRUE(testing::picture_has_stamp(dest, 2));

  // A restarted feeder initializes again and counts from 1: its first picture repeats latest 256 and is
  // skipped.
  PreviewSectionWriter::initialize(s.bytes());
  auto restarted = PreviewSectionWriter::attach(s.bytes());
  write_picture(restarted, 3, false);
  EXPECT_FALSE(reader.read_latest(dest, 256));
  // The second picture after the restart gets counter 2 and slot 1, so its word 513 differs from
  // 256 and the read goes ahead.
  write_picture(restarted, 4, false);
  got = reader.read_latest(dest, 256);
  ASSERT_TRUE(got);
  EXPECT_TRUE(testing::picture_has_stamp(dest, 4));
}

TEST(PreviewSection, ReaderRefusesMalformedWords) {
  struct Case {
    const char* what;
    std::uint64_t latest, sequence, portrait;
    std::size_t destination;
  };
  // Each case spoils one value and leaves the rest readable. In the first, slot 0 is complete, so
  // a reader that reduced 3 modulo 3 would land on it and return a picture.
  const Case cases[] = {
      {"slot number 3 is not reduced", (1u << 8) | 3, 2, 0, L::kPictureSize},
      {"slot being written", 256, 1, 0, L::kPictureSize},
      {"portrait word 2", 256, 2, 2, L::kPictureSize},
      {"destination one byte short", 256, 2, 0, L::kPictureSize - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    PreviewSectionWriter::initialize(s.bytes());
    s.set(L::kLatestOffset, c.latest);
    s.set(L::slot_offset(0) + L::kSequence, c.sequence);
    s.set(L::slot_offset(0) + L::kPortrait, c.portrait);
    std::vector<std::uint8_t> dest(c.destination);
    EXPECT_FALSE(PreviewSectionReader::attach(s.bytes()).read_latest(dest, 0));
  }
}

TEST(PreviewSection, AttachRefusesTheCameraExchangeMagic) {
  Section s;
  PreviewSectionWriter::initialize(s.bytes());
  // Only the magic changes after a full initialize, so size and alignment still fit and the magic
  // alone must cause the refusal.
  s.set(L::kMagicOffset, ExchangeLayout::kMagic);
  EXPECT_FALSE(PreviewSectionWriter::attach(s.bytes()).valid());
  EXPECT_FALSE(PreviewSectionReader::attach(s.bytes()).valid());
}

TEST(PreviewSection, ConcurrentReaderNeverGetsATornPicture) {
  Section s;
  PreviewSectionWriter::initialize(s.bytes());
  auto writer = PreviewSectionWriter::attach(s.bytes());
  const auto reader = PreviewSectionReader::attach(s.bytes());
  constexpr std::uint64_t kPictures = 20000;
  testing::ReaderPacing pacing;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::uint64_t n = 1; n <= kPictures; ++n) {
      write_picture(writer, n, n % 3 == 0);
      pacing.writer_published(n);
    }
    done.store(true);
  });
  std::vector<std::uint8_t> dest(L::kPictureSize);
  std::uint64_t last = 0;
  std::uint64_t returned = 0;
  std::uint64_t torn = 0;
  while (!done.load()) {
    const auto got = reader.read_latest(dest, last);
    pacing.reader_attempted();
    if (!got) continue;
    ++returned;
    // The picture counter sits in the latest word's upper bits. When the writer laps the slot between the
    // reader's loads of the latest word and of the sequence, the reader copies the slot's newer picture,
    // whole: the picture is never older than the latest word says, and its portrait word belongs to it.
    std::uint64_t n = 0;
    // The reader cannot know beforehand which picture it copied, so the stamp is taken from the
    // first eight bytes and the picture is then checked against it.
    std::memcpy(&n, dest.data(), 8);
    if (!testing::picture_has_stamp(dest, n)) ++torn;
    EXPECT_GE(n, got->latest >> 8);
    // Slots are used in turn, so a slot holds pictures whose numbers are equal modulo 3: if the
    // word names picture 4 in slot 0, a lap can only put 7, 10 and so on there.
    EXPECT_EQ(n % 3, (got->latest >> 8) % 3);
    EXPECT_EQ(got->portrait, n % 3 == 0);
    // This keeps the word that was read, not the stamp found, so after a lap the same newer
    // picture may be returned again under its own word.
    last = got->latest;
  }
  producer.join();
  EXPECT_EQ(torn, 0u);
  // Without at least one returned picture, a torn count of zero would prove nothing.
  EXPECT_GT(returned, 0u);
}

}  // namespace
}  // namespace olvo
