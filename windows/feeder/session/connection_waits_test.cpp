#include "feeder/session/connection_waits.h"

#include <gtest/gtest.h>

#include <vector>

namespace olvo::feeder {
namespace {

// Time moves only by the sleeps asked for.
class SleepingClock : public Clock {
 public:
  std::uint64_t now_us() override { return now; }
  void sleep_ms(std::uint32_t ms) override {
    sleeps.push_back(ms);
    now += std::uint64_t{ms} * 1000;
  }
  std::uint64_t now = 5'000'000;
  std::vector<std::uint32_t> sleeps;
};

TEST(ConnectionWait, SleepsInSlicesSoThatStopAndDeadlineAreServedQuickly) {
  SleepingClock clock;
  EXPECT_TRUE(wait_unless_stopped(clock, 1000, 0, {}));
  EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>(10, 100));

  // A stop that arrives during a 10 s wait ends it at the next slice.
  SleepingClock stopped;
  const std::uint64_t start = stopped.now;
  EXPECT_FALSE(wait_unless_stopped(stopped, 10000, 0, [&] { return stopped.now >= start + 250'000; }));
  EXPECT_LE(stopped.now - start, 300'000u);

  // The run's deadline ends a wait exactly on time, with a last shorter slice.
  SleepingClock limited;
  EXPECT_FALSE(wait_unless_stopped(limited, 10000, limited.now + 150'500, {}));
  EXPECT_EQ(limited.sleeps, (std::vector<std::uint32_t>{100, 51}));

  // A deadline already passed or a stop already requested does not sleep at all.
  SleepingClock late;
  EXPECT_FALSE(wait_unless_stopped(late, 1000, late.now, {}));
  EXPECT_FALSE(wait_unless_stopped(late, 1000, 0, [] { return true; }));
  EXPECT_TRUE(late.sleeps.empty());
}

TEST(FailureNotes, RepeatedFailuresAreAnnouncedOnce) {
  FailureNotes notes;
  EXPECT_TRUE(notes.connect_failed(10061));
  EXPECT_FALSE(notes.connect_failed(10061));
  EXPECT_TRUE(notes.connect_failed(10060));
  notes.connected();
  EXPECT_TRUE(notes.connect_failed(10060)) << "a connection in between makes the same error news again";

  EXPECT_TRUE(notes.tls_failed(L"refused"));
  EXPECT_FALSE(notes.tls_failed(L"refused"));
  EXPECT_TRUE(notes.tls_failed(L"other"));
  EXPECT_TRUE(notes.tls_failed(L"refused"));

  EXPECT_TRUE(notes.found("Phone A"));
  EXPECT_FALSE(notes.found("Phone A"));
  EXPECT_TRUE(notes.skipped(L"pin 1"));
  EXPECT_FALSE(notes.skipped(L"pin 1"));

  EXPECT_TRUE(notes.not_scanned_hint());
  EXPECT_FALSE(notes.not_scanned_hint());
}

TEST(FailureNotes, ListsStopGrowingWhenFull) {
  FailureNotes notes;
  for (std::size_t i = 0; i < FailureNotes::kMaxRemembered; ++i) EXPECT_TRUE(notes.found(std::to_string(i)));
  EXPECT_FALSE(notes.found("one more"));
}

}  // namespace
}  // namespace olvo::feeder
