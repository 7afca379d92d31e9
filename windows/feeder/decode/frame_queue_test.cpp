/*
 * Pins down when a FrameQueue gives frames up: at its count limit, at its byte limit, and when a
 * keyframe meets a stale queue. In these cases push() is expected to return true just where the
 * pushed frame itself ends up in dropped, and false where it was kept, even if older frames went.
 * Times are passed in as microseconds, so no test has to sleep.
 */
#include "feeder/decode/frame_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace olvo {
namespace {

struct F {
  int id = 0;
};

using Queue = FrameQueue<F>;

std::vector<int> ids(const std::vector<F>& frames) {
  std::vector<int> out;
  for (const auto& f : frames) out.push_back(f.id);
  return out;
}

TEST(FrameQueue, ThirtyFirstFrameDropsAllAndStartsADropRunUntilAKeyframe) {
  Queue q;
  std::vector<F> dropped;
  for (int i = 1; i <= 30; ++i) EXPECT_FALSE(q.push(F{i}, i == 1, 1000, 1000, dropped));
  EXPECT_TRUE(q.push(F{31}, false, 1000, 1000, dropped));
  EXPECT_EQ(dropped.size(), 31u);
  EXPECT_EQ(dropped.front().id, 1);
  EXPECT_EQ(dropped.back().id, 31);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.queued_bytes(), 0u);
  dropped.clear();
  EXPECT_TRUE(q.push(F{32}, false, 1000, 1000, dropped));  // refused at push until a keyframe
  EXPECT_EQ(ids(dropped), std::vector<int>{32});
  EXPECT_FALSE(q.push(F{33}, true, 1000, 1000, dropped));
  EXPECT_FALSE(q.push(F{34}, false, 1000, 1000, dropped));
  EXPECT_EQ(q.size(), 2u);
}

TEST(FrameQueue, KeyframeOnAFullQueueReplacesEverything) {
  Queue q;
  std::vector<F> dropped;
  // None of the thirty is a keyframe, yet all are kept: a new queue is not in a drop run.
  for (int i = 1; i <= 30; ++i) q.push(F{i}, false, 10, 1000, dropped);
  EXPECT_FALSE(q.push(F{99}, true, 10, 1000, dropped));
  EXPECT_EQ(dropped.size(), 30u);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.pop(std::chrono::milliseconds(0))->id, 99);
}

TEST(FrameQueue, KeyframeDropsAStaleQueueFirst) {
  struct Case {
    std::uint64_t age;
    std::size_t dropped;
  } cases[] = {{250'000, 0}, {250'001, 2}, {300'000, 2}};
  for (const auto& c : cases) {
    Queue q;
    std::vector<F> dropped;
    q.push(F{1}, true, 10, 1'000'000, dropped);
    q.push(F{2}, false, 10, 1'100'000, dropped);
    // Age counts from the oldest frame, pushed at 1'000'000. At 300'000 the second frame is only
    // 200'000 old and still goes with the first.
    EXPECT_EQ(q.is_stalled(1'000'000 + c.age), c.dropped > 0) << c.age;
    EXPECT_FALSE(q.push(F{3}, true, 10, 1'000'000 + c.age, dropped)) << c.age;
    EXPECT_EQ(dropped.size(), c.dropped) << c.age;
    EXPECT_EQ(q.size(), 3 - c.dropped) << c.age;
  }
}

TEST(FrameQueue, SixteenMebibyteBound) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  Queue q;
  std::vector<F> dropped;
  EXPECT_TRUE(
      q.push(F{1}, true, 16 * kMiB + 1, 0, dropped));  // a single keyframe over the bound is always dropped
  EXPECT_EQ(ids(dropped), std::vector<int>{1});
  dropped.clear();
  EXPECT_FALSE(q.push(F{2}, true, 16 * kMiB, 0, dropped));  // exactly the bound fits
  // One byte over the bound with no keyframe to restart from, so the queued frame goes too.
  EXPECT_TRUE(q.push(F{3}, false, 1, 0, dropped));
  EXPECT_EQ(ids(dropped), (std::vector<int>{2, 3}));
  dropped.clear();
  // The overflow began a drop run, which this keyframe ends.
  EXPECT_FALSE(q.push(F{4}, true, 10 * kMiB, 0, dropped));
  EXPECT_FALSE(
      q.push(F{5}, true, 10 * kMiB, 0, dropped));  // keyframe overflowing by bytes replaces the queue
  EXPECT_EQ(ids(dropped), std::vector<int>{4});
  EXPECT_EQ(q.queued_bytes(), 10 * kMiB);
}

TEST(FrameQueue, PopTakesOldestAndAClosedQueueGivesNothingAtOnce) {
  Queue q;
  std::vector<F> dropped;
  EXPECT_FALSE(q.pop(std::chrono::milliseconds(0)));
  q.push(F{1}, true, 10, 0, dropped);
  q.push(F{2}, false, 10, 0, dropped);
  EXPECT_EQ(q.pop(std::chrono::milliseconds(0))->id, 1);
  EXPECT_EQ(q.queued_bytes(), 10u);
  q.close();
  EXPECT_TRUE(q.is_closed());
  // Frame 2 was still queued at close(), so an empty result also shows that closing withholds what
  // is left.
  EXPECT_FALSE(q.pop(std::chrono::hours(1)));  // would hang if close did not count
}

}  // namespace
}  // namespace olvo
