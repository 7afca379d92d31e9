#include "feeder/camera/test_pattern_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace olvo::feeder {
namespace {

// Runs the test-pattern loop against a simulated clock: each wait ends `late_us` after its wake-up time, and
// the wait that follows frame `stall_at` ends `stall_us` late instead.
struct PacedRun {
  std::vector<std::uint64_t> frame_times;
  std::vector<TestPatternPacer::RateLine> lines;
  std::uint64_t end = 0;
};

PacedRun simulate(std::uint64_t seconds, std::uint64_t late_us, std::size_t stall_at = 0,
                  std::uint64_t stall_us = 0) {
  const std::uint64_t start = 5'000'000;
  TestPatternPacer pacer(start);
  PacedRun run;
  std::uint64_t now = start;
  for (;;) {
    run.frame_times.push_back(now);
    pacer.frame_written();
    now += 2'000;  // drawing the frame
    if (auto line = pacer.rate_line(now)) run.lines.push_back(*line);
    if (pacer.finished(now, seconds)) break;
    const std::uint64_t wake = pacer.wake_up_time(now);
    const bool stall = stall_at != 0 && run.frame_times.size() == stall_at;
    now = std::max(now, wake) + (stall ? stall_us : late_us);
    pacer.next_period(wake);
  }
  run.end = now - start;
  return run;
}

std::size_t frames_within(const PacedRun& run, std::uint64_t from, std::uint64_t length) {
  return static_cast<std::size_t>(
      std::count_if(run.frame_times.begin(), run.frame_times.end(),
                    [&](std::uint64_t t) { return t >= from && t < from + length; }));
}

TEST(TestPatternPacer, ThreeSecondsGiveAboutNinetyFramesAndOneLinePerSecond) {
  const PacedRun run = simulate(3, 1'100);
  EXPECT_NEAR(static_cast<double>(run.frame_times.size()), 90.0, 1.0);
  EXPECT_GE(run.end, 3'000'000u);
  EXPECT_LT(run.end, 3'040'000u);
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0].elapsed_seconds, 1u);
  EXPECT_NEAR(static_cast<double>(run.lines[0].frames), 30.0, 1.0);
  EXPECT_EQ(run.lines[1].elapsed_seconds, 2u);
  // Every period wrote one frame: the counter counts periods, the lines count frames.
  EXPECT_EQ(run.lines[0].frames + run.lines[1].frames, run.lines[1].frame_counter + 1);
}

TEST(TestPatternPacer, StallOfMoreThanTenPeriodsRestartsTheGridWithoutABurst) {
  const PacedRun run = simulate(4, 500, 30, 2'000'000);
  const std::uint64_t resumed = run.frame_times[30];
  ASSERT_GT(resumed - run.frame_times[29], 2'000'000u);
  // The late period's frame and the restarted grid's first frame come together; then one period apart again,
  // not as a burst of the sixty missed ones.
  for (std::size_t i = 32; i < 40; ++i) EXPECT_GE(run.frame_times[i] - run.frame_times[i - 1], 30'000u) << i;
  EXPECT_LE(frames_within(run, resumed, 100'000), 4u);
}

TEST(TestPatternPacer, ShortLagIsCaughtUpOnTheGrid) {
  // Five periods late: below the catch-up limit, so the missed periods follow at once and the grid is kept.
  const PacedRun run = simulate(2, 500, 30, 5 * TestPatternPacer::kPeriodUs);
  EXPECT_GE(frames_within(run, run.frame_times[30], 10'000), 4u);
  EXPECT_NEAR(static_cast<double>(run.frame_times.size()), 60.0, 1.0);
}

TEST(TestPatternPacer, RateLineSkipsSecondsWithoutFrames) {
  TestPatternPacer pacer(0);
  EXPECT_FALSE(pacer.rate_line(999'999));
  EXPECT_FALSE(pacer.rate_line(1'000'000));  // nothing written in the first second
  pacer.frame_written();
  pacer.frame_written();
  const auto line = pacer.rate_line(2'500'000);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->elapsed_seconds, 2u);
  EXPECT_EQ(line->frames, 2u);
  EXPECT_FALSE(pacer.rate_line(2'600'000));  // next line on the grid at 3 s
}

}  // namespace
}  // namespace olvo::feeder
