#include "vcam/feed_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/pictures/nv12_pictures.h"

namespace olvo::vcam {
namespace {

using testing::ElementsAre;

struct Recorder final : LogSink {
  std::vector<std::wstring> lines;
  void write(std::wstring_view message) noexcept override { lines.emplace_back(message); }
};

// An exchange section in memory, with the attempts of the reader to map it counted.
struct Exchange {
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(ExchangeLayout::kSectionSize / 8);
  bool exists = false;     // a feeder or an earlier camera made the objects
  bool can_create = true;  // map() may create missing ones
  int map_calls = 0, unmap_calls = 0;
  std::vector<bool> in_use_calls;
  std::uint64_t frame_counter = 0;

  std::span<std::uint8_t> bytes() {
    return {reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 8};
  }

  // Publishes a frame whose luma starts with its number, as a feeder would.
  void publish(std::uint64_t number, std::uint64_t publish_time, bool portrait = false) {
    auto writer = ExchangeSectionWriter::attach(bytes());
    ASSERT_TRUE(writer.valid());
    auto picture = writer.begin_write();
    std::fill(picture.begin(), picture.end(), static_cast<std::uint8_t>(number));
    writer.commit({number, 0, publish_time, portrait});
  }
};

class FakeObjects final : public ExchangeObjects {
 public:
  explicit FakeObjects(Exchange& exchange) : x_(exchange) {}
  std::optional<Mapped> map(LogSink&) override {
    ++x_.map_calls;
    if (x_.exists) return Mapped{x_.bytes(), false};
    if (!x_.can_create) return {};
    x_.exists = true;
    ExchangeSectionWriter::initialize(x_.bytes());
    return Mapped{x_.bytes(), true};
  }
  void unmap() override { ++x_.unmap_calls; }
  void* frame_ready() const override { return &x_; }
  void set_in_use(bool on, LogSink&) override { x_.in_use_calls.push_back(on); }

 private:
  Exchange& x_;
};

struct Fixture {
  Exchange exchange;
  Recorder log;
  FeedReader reader{std::make_unique<FakeObjects>(exchange), log};
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kFrameBytes, 0xEE);
  std::vector<std::uint8_t> waiting = std::vector<std::uint8_t>(kFrameBytes);

  Fixture() { nv12::render_waiting(waiting, kExchangeFrame); }
  FrameStatus next(std::uint64_t now) { return reader.next_frame(frame, now); }
  bool shows_waiting() const { return frame == waiting; }
  bool shows_frame(std::uint64_t number) const {
    return std::all_of(frame.begin(), frame.end(), [&](std::uint8_t b) { return b == std::uint8_t(number); });
  }
};

constexpr std::uint64_t kSecond = 1'000'000;

TEST(FeedReader, BeforePrepareNothingIsWrittenOrLogged) {
  Fixture f;
  EXPECT_EQ(f.next(10 * kSecond), FrameStatus{});
  EXPECT_TRUE(std::all_of(f.frame.begin(), f.frame.end(), [](std::uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_EQ(f.exchange.map_calls, 0);

  f.reader.prepare();
  std::vector<std::uint8_t> short_frame(kFrameBytes - 1, 0xEE);
  EXPECT_EQ(f.reader.next_frame(short_frame, 10 * kSecond), FrameStatus{});
  EXPECT_EQ(f.exchange.map_calls, 0);
}

TEST(FeedReader, CreatesTheMissingSectionAndShowsTheWaitingPicture) {
  Fixture f;
  f.reader.prepare();
  EXPECT_EQ(f.next(10 * kSecond), FrameStatus{});
  EXPECT_TRUE(f.shows_waiting());
  EXPECT_EQ(ExchangeLayout::word(f.exchange.bytes(), 0), ExchangeLayout::kMagic);
  EXPECT_THAT(f.log.lines, ElementsAre(L"Exchange section created"));
  EXPECT_NE(f.reader.frame_ready(), nullptr);
  EXPECT_FALSE(f.reader.is_live());
}

TEST(FeedReader, RetriesEveryHalfSecondUntilTheObjectsExist) {
  Fixture f;
  f.exchange.can_create = false;
  f.reader.prepare();
  std::uint64_t now = 10 * kSecond;
  for (int i = 0; i < 30; ++i, now += 33'333) {
    EXPECT_EQ(f.next(now), FrameStatus{});
    EXPECT_TRUE(f.shows_waiting());
  }
  EXPECT_EQ(f.exchange.map_calls, 2);  // at 10 s and at the first call from 10.5 s on
  EXPECT_EQ(f.reader.frame_ready(), nullptr);

  f.exchange.can_create = true;
  f.next(11 * kSecond + 100'000);
  EXPECT_EQ(f.exchange.map_calls, 3);
  f.next(12 * kSecond);
  EXPECT_EQ(f.exchange.map_calls, 3) << "once open, the reader never maps again";
}

TEST(FeedReader, SectionOfAnotherLayoutIsIgnoredAtEveryAttempt) {
  Fixture f;
  f.exchange.exists = true;  // all zero: no magic word
  f.reader.prepare();
  f.next(10 * kSecond);
  f.next(10 * kSecond + 400'000);
  f.next(10 * kSecond + 500'000);
  EXPECT_EQ(f.exchange.map_calls, 2);
  EXPECT_EQ(f.exchange.unmap_calls, 2);
  EXPECT_THAT(f.log.lines, ElementsAre(L"Exchange section has an unexpected layout; ignoring it",
                                       L"Exchange section has an unexpected layout; ignoring it"));
  EXPECT_TRUE(f.shows_waiting());
}

TEST(FeedReader, LiveFramesRepeatsAgesAndTheWayBackToWaiting) {
  Fixture f;
  f.exchange.exists = true;
  ExchangeSectionWriter::initialize(f.exchange.bytes());
  f.reader.prepare();

  const std::uint64_t t0 = 10 * kSecond;
  f.exchange.publish(7, t0 - 2'000);
  EXPECT_EQ(f.next(t0), (FrameStatus{true, false, 2'000, false}));
  EXPECT_TRUE(f.shows_frame(7));
  EXPECT_EQ(f.next(t0 + 33'000), (FrameStatus{true, true, 35'000, false})) << "same frame number again";
  f.exchange.publish(8, t0 + 60'000, true);
  EXPECT_EQ(f.next(t0 + 66'000), (FrameStatus{true, false, 6'000, true}));
  EXPECT_TRUE(f.shows_frame(8));

  // The feeder stops: its last frame stays readable until it is 3 s old ...
  EXPECT_EQ(f.next(t0 + 60'000 + 3 * kSecond), (FrameStatus{true, true, 3 * kSecond, true}));
  // ... then the last good frame is repeated for 3 s more ...
  const std::uint64_t last_good = t0 + 60'000 + 3 * kSecond;
  EXPECT_EQ(f.next(last_good + 3 * kSecond), (FrameStatus{true, true, 6 * kSecond, true}));
  EXPECT_TRUE(f.shows_frame(8));
  // ... and then the waiting picture follows.
  EXPECT_EQ(f.next(last_good + 3 * kSecond + 1), FrameStatus{});
  EXPECT_TRUE(f.shows_waiting());

  // A frame published ahead of now is never read; the next good frame is not counted as repeated.
  const std::uint64_t t1 = 20 * kSecond;
  f.exchange.publish(8, t1 + 5'000);
  EXPECT_EQ(f.next(t1), FrameStatus{});
  EXPECT_EQ(f.next(t1 + 5'000), (FrameStatus{true, false, 0, false}));

  EXPECT_THAT(f.log.lines, ElementsAre(L"Exchange section opened", L"Feed is now live",
                                       L"Feed is now waiting", L"Feed is now live"));
}

TEST(FeedReader, CameraInUseGoesToTheObjects) {
  Fixture f;
  f.reader.set_camera_in_use(true);
  f.reader.set_camera_in_use(false);
  EXPECT_THAT(f.exchange.in_use_calls, ElementsAre(true, false));
}

}  // namespace
}  // namespace olvo::vcam
