#include "feeder/decode/decoder_watchdog.h"

#include <gtest/gtest.h>

namespace olvo::feeder {
namespace {

using Decision = DecoderWatchdog::Decision;

TEST(DecoderWatchdog, StuckFromHalfASecondAndAStartAfterNowIsNoTimePassed) {
  DecoderWatchdog w;
  EXPECT_EQ(w.decide(1'499'999, 1'000'000, false, 0), Decision::nothing);
  EXPECT_EQ(w.decide(1'500'000, 1'000'000, false, 0), Decision::stuck);
  EXPECT_EQ(w.decide(1'000'000, 1'000'010, false, 0), Decision::nothing);  // would wrap into "stuck"
  EXPECT_EQ(w.decide(9'000'000, 0, false, 0), Decision::nothing);          // no call running
}

TEST(DecoderWatchdog, ReturnTimerRunsOnlyWhileNoAbandonedThreadRemains) {
  DecoderWatchdog w;
  EXPECT_EQ(w.decide(1'000'000, 0, true, 0), Decision::nothing);   // starts the timer
  EXPECT_EQ(w.decide(20'000'000, 0, true, 1), Decision::nothing);  // a stuck thread again: timer cleared
  EXPECT_EQ(w.return_timer_us(), 0u);
  EXPECT_EQ(w.decide(21'000'000, 0, true, 0), Decision::nothing);
  EXPECT_EQ(w.decide(50'999'999, 0, true, 0), Decision::nothing);
  EXPECT_EQ(w.decide(51'000'000, 0, true, 0), Decision::go_back);
  EXPECT_EQ(w.return_timer_us(), 0u);
}

TEST(DecoderWatchdog, ReplacementRulesAndBackoffGrowth) {
  struct Case {
    const char* name;
    bool fallback;
    std::uint32_t abandoned;
    bool allowed;
  } cases[] = {
      {"original, first thread given up", false, 1, true},
      {"stuck fallback", true, 1, false},
      {"two threads given up", false, 2, false},
  };
  for (const auto& c : cases) {
    DecoderWatchdog w;
    EXPECT_EQ(w.should_replace(c.fallback, c.abandoned), c.allowed) << c.name;
  }
  DecoderWatchdog w;
  EXPECT_TRUE(w.should_replace(false, 1));
  EXPECT_EQ(w.backoff_us(), 30'000'000u);  // not grown before the first return
  w.note_went_back();
  EXPECT_TRUE(w.should_replace(false, 1));
  EXPECT_EQ(w.backoff_us(), 120'000'000u);
  for (int i = 0; i < 40; ++i) w.grow_backoff();
  EXPECT_EQ(w.backoff_us(), UINT64_MAX);  // saturates instead of wrapping to a short wait
}

}  // namespace
}  // namespace olvo::feeder
