#include "vcam/pacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace olvo::vcam {
namespace {

using Kind = PacerAction::Kind;

struct Wake {
  bool by_frame_ready;
  std::uint64_t now;
  PacerAction expected;
};

struct CycleCase {
  std::string name;
  std::uint64_t t;
  bool fast;
  std::uint64_t deadline;
  std::vector<Wake> wakes;
  std::uint64_t next_t;
};

constexpr PacerAction tick{Kind::tick, 0};
constexpr PacerAction wait_until(std::uint64_t until) {
  return {Kind::wait_timer, until};
}

TEST(Pacer, OneCycleFollowsTheScheduleRules) {
  const std::vector<CycleCase> cases = {
      {"timer on time keeps the 33,333 us step",
       1'000'000,
       false,
       1'033'333,
       {{false, 1'033'400, tick}},
       1'033'333},
      {"a late timer still advances by the step",
       1'000'000,
       false,
       1'033'333,
       {{false, 1'060'000, tick}},
       1'033'333},
      {"70 ms late restarts the schedule at now",
       1'000'000,
       false,
       1'033'333,
       {{false, 1'070'000, tick}},
       1'070'000},
      {"exactly 66,666 us late restarts too",
       1'000'000,
       false,
       1'033'333,
       {{false, 1'066'666, tick}},
       1'066'666},
      {"FrameReady outside fast mode is consumed; the timer decides",
       1'000'000,
       false,
       1'033'333,
       {{true, 1'010'000, wait_until(1'033'333)}, {false, 1'033'340, tick}},
       1'033'333},
      {"fast mode ticks on FrameReady at now",
       1'000'000,
       true,
       1'049'999,
       {{true, 1'031'000, tick}},
       1'031'000},
      {"fast mode FrameReady before 25 ms holds until t + 25,000",
       1'000'000,
       true,
       1'049'999,
       {{true, 1'010'000, wait_until(1'025'000)}, {false, 1'025'100, tick}},
       1'025'100},
      {"fast mode without FrameReady ticks at 49,999 us",
       1'000'000,
       true,
       1'049'999,
       {{false, 1'050'000, tick}},
       1'050'000},
      {"an early timer wake is held to t + 25,000",
       1'000'000,
       false,
       1'033'333,
       {{false, 1'020'000, wait_until(1'025'000)}, {false, 1'025'000, tick}},
       1'033'333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pacer pacer(c.t);
    EXPECT_EQ(pacer.begin(c.fast), c.deadline);
    for (const auto& w : c.wakes) EXPECT_EQ(pacer.wake(w.by_frame_ready, w.now), w.expected);
    EXPECT_EQ(pacer.tick_time(), c.next_t);
  }
}

// Runs the pacer against a simulated clock: the timer fires exactly when armed, FrameReady is signalled at
// the given frame times (auto-reset: one pending signal at most), and fast mode is what the stream's
// bookkeeping would say (the last tick carried a new frame less than 49,999 us after the previous new frame).
std::vector<std::uint64_t> simulate(std::uint64_t frame_period, std::uint64_t until) {
  std::uint64_t now = 0;
  Pacer pacer(now);
  std::uint64_t next_frame = frame_period;
  bool signalled = false;
  std::uint64_t newest_frame = 0, delivered_frame = 0, last_new_at = 0;
  bool fast = false;
  std::vector<std::uint64_t> ticks;
  auto advance_to = [&](std::uint64_t t) {
    while (next_frame <= t) {
      now = next_frame;
      newest_frame = next_frame;
      signalled = true;
      next_frame += frame_period;
    }
    now = t;
  };
  while (now < until) {
    const std::uint64_t deadline = pacer.begin(fast);
    // Wait for the timer or FrameReady, whichever is first; the timer wins a tie, as it comes first in the
    // wait.
    bool by_frame = false;
    if (signalled) {
      by_frame = true;
    } else if (next_frame < deadline) {
      advance_to(next_frame);
      by_frame = true;
    } else {
      advance_to(deadline);
    }
    if (by_frame) signalled = false;
    PacerAction action = pacer.wake(by_frame, now);
    while (action.kind == Kind::wait_timer) {
      if (action.until > now) advance_to(action.until);
      action = pacer.wake(false, now);
    }
    ticks.push_back(now);
    if (newest_frame != delivered_frame) {
      fast = now - last_new_at < kFastPeriodUs && last_new_at != 0;
      last_new_at = now;
      delivered_frame = newest_frame;
    } else {
      fast = false;
    }
  }
  return ticks;
}

TEST(Pacer, FramesEvery33msSwitchToFrameReadyWithinTheGapBounds) {
  const auto ticks = simulate(33'000, 2'000'000);
  ASSERT_GT(ticks.size(), 10u);
  // After the first two new frames the ticks follow the frames: each tick is a frame time.
  for (std::size_t i = 4; i < ticks.size(); ++i) {
    const std::uint64_t gap = ticks[i] - ticks[i - 1];
    EXPECT_GE(gap, kMinTickGapUs) << i;
    EXPECT_LE(gap, kFastPeriodUs) << i;
    EXPECT_EQ(ticks[i] % 33'000, 0u) << "tick " << i << " at " << ticks[i] << " is no frame time";
  }
}

TEST(Pacer, FramesEvery60msStayNearTheOwnCadence) {
  // Slow frames do not drive the pacer: it keeps about 30 ticks a second. (Now and then two 60 ms frames land
  // in consecutive ticks, which counts as fast for one tick; the next tick then has no new frame and ends
  // it.)
  const auto ticks = simulate(60'000, 2'000'000);
  EXPECT_GE(ticks.size(), 55u);
  EXPECT_LE(ticks.size(), 61u);
  std::size_t on_cadence = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const std::uint64_t gap = ticks[i] - ticks[i - 1];
    EXPECT_GE(gap, kMinTickGapUs) << i;
    EXPECT_LE(gap, kFastPeriodUs) << i;
    if (gap == kPacerPeriodUs) ++on_cadence;
  }
  EXPECT_GE(on_cadence * 3, ticks.size() * 2);
}

TEST(Pacer, NoFramesTickEvery33333us) {
  const auto ticks = simulate(1'000'000'000, 1'000'000);
  ASSERT_EQ(ticks.size(), 31u);
  EXPECT_EQ(ticks.back(), 31 * kPacerPeriodUs);
}

}  // namespace
}  // namespace olvo::vcam
