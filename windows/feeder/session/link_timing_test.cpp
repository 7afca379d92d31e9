#include <gtest/gtest.h>

#include "feeder/base/feeder_clock.h"
#include "feeder/session/clock_sync.h"
#include "feeder/session/link_monitor.h"

namespace olvo::feeder {
namespace {

TEST(ElapsedUs, SaturatesAtZero) {
  EXPECT_EQ(elapsed_us(10, 15), 5u);
  EXPECT_EQ(elapsed_us(15, 15), 0u);
  EXPECT_EQ(elapsed_us(16, 15), 0u);  // a start taken after `now` on another thread
}

TEST(ClockSync, AnswerBeforeItsQuestionChangesNothing) {
  ClockSync sync;
  sync.add(1000, 5000, 999);
  EXPECT_EQ(sync.count(), 0u);
  EXPECT_FALSE(sync.best_rtt());
  EXPECT_FALSE(sync.best_offset());
  sync.add(1000, 5000, 1100);
  sync.add(2000, 7000, 1999);
  EXPECT_EQ(sync.count(), 1u);
  EXPECT_EQ(sync.latest_rtt(), 100u);
}

TEST(ClockSync, OffsetIsPhoneMinusPcHalfwayThroughTheRoundTrip) {
  ClockSync ahead;
  ahead.add(1'000'000, 5'000'050, 1'000'100);  // phone reads 5 s + 50 us at the midpoint
  EXPECT_EQ(ahead.best_offset(), 4'000'000);
  EXPECT_EQ(ahead.best_rtt(), 100u);
  ClockSync behind;
  behind.add(9'000'000, 1'000'010, 9'000'020);
  EXPECT_EQ(behind.best_offset(), -8'000'000);
}

TEST(ClockSync, BestIsTheSmallestRoundTripLowestIndexFirst) {
  struct Case {
    const char* name;
    std::uint64_t second_rtt;
    std::uint64_t best;
  } cases[] = {{"larger stays", 200, 0}, {"equal stays", 100, 0}, {"smaller wins", 50, 1}};
  for (const auto& c : cases) {
    ClockSync sync;
    sync.add(0, 1000, 100);
    EXPECT_EQ(sync.best(), 0u) << c.name;
    sync.add(1000, 2000, 1000 + c.second_rtt);
    EXPECT_EQ(sync.best(), c.best) << c.name;
    EXPECT_EQ(sync.latest_rtt(), c.second_rtt) << c.name;
  }
}

TEST(ClockSync, OldBestAgesOutAfterThirtyNewerSamples) {
  ClockSync sync;
  sync.add(0, 0, 10);  // the fastest, overwritten by the 31st
  for (std::uint64_t i = 1; i < 30; ++i) sync.add(i * 1000, i * 1000, i * 1000 + 100 + i);
  EXPECT_EQ(sync.best_rtt(), 10u);
  sync.add(40'000, 40'000, 40'500);
  EXPECT_EQ(sync.count(), 30u);
  EXPECT_EQ(sync.next(), 1u);
  EXPECT_EQ(sync.sample(0).rtt_us, 500u);
  EXPECT_EQ(sync.best_rtt(), 101u);
  EXPECT_EQ(sync.best(), 1u);
}

TEST(LinkMonitor, SilenceAfterMoreThanFiveSeconds) {
  LinkMonitor link(1'000);
  EXPECT_FALSE(link.is_silent(5'001'000));
  EXPECT_TRUE(link.is_silent(5'001'001));
  link.on_receive(5'001'001);
  EXPECT_FALSE(link.is_silent(5'001'001));
  EXPECT_FALSE(link.is_silent(1));  // a time before the last reception is no silence
}

TEST(LinkMonitor, DemandChangesOnlyAfterTheFirstDemand) {
  LinkMonitor link(0);
  EXPECT_FALSE(link.update_demand(true, 10).changed);
  EXPECT_FALSE(link.demand_sent());
  EXPECT_FALSE(link.set_demand(false, 20));
  EXPECT_FALSE(link.update_demand(false, 30).changed);
  const auto d = link.update_demand(true, 40);
  EXPECT_TRUE(d.changed);
  EXPECT_TRUE(d.wanted);
}

TEST(LinkMonitor, KeyframeRequestsAtMostEveryHalfSecond) {
  LinkMonitor link(0);
  EXPECT_FALSE(link.may_request_keyframe(1'000'000));  // no demand yet
  link.set_demand(true, 1'000'000);
  EXPECT_FALSE(link.may_request_keyframe(1'000'000));  // not streaming to this PC
  EXPECT_TRUE(link.on_streaming(true, 2'000'000));     // first request at once, not spent by the refusals above
  EXPECT_FALSE(link.on_streaming(true, 2'100'000));
  EXPECT_FALSE(link.may_request_keyframe(2'499'999));
  EXPECT_TRUE(link.may_request_keyframe(2'500'000));
  EXPECT_TRUE(link.may_request_keyframe(3'000'000));
  EXPECT_FALSE(link.may_request_keyframe(2'000'000));  // an earlier time counts as no time passed
}

TEST(LinkMonitor, VideoTimeoutThreeSecondsWithCameraFifteenWithout) {
  LinkMonitor link(0);
  link.set_demand(true, 1'000'000);
  link.on_streaming(true, 1'000'000);
  auto check = link.video_timeout(16'000'001);
  EXPECT_TRUE(check.timed_out);
  EXPECT_EQ(check.kind, LinkMonitor::VideoTimeout::camera_did_not_start);
  EXPECT_FALSE(link.video_timeout(16'000'000).timed_out);

  link.set_camera_running(true, 2'000'000);
  EXPECT_FALSE(link.video_timeout(5'000'000).timed_out);
  check = link.video_timeout(5'000'001);
  EXPECT_TRUE(check.timed_out);
  EXPECT_EQ(check.kind, LinkMonitor::VideoTimeout::no_video);

  link.restart_video_timer(6'000'000);
  EXPECT_FALSE(link.video_timeout(9'000'000).timed_out);
  EXPECT_TRUE(link.video_timeout(9'000'001).timed_out);
  link.update_demand(false, 9'000'001);
  EXPECT_FALSE(link.video_timeout(60'000'000).timed_out);  // off while video is not wanted
}

TEST(LinkMonitor, VideoTimeoutOffWhileNotStreaming) {
  LinkMonitor link(0);
  link.set_demand(true, 0);
  link.set_camera_running(true, 0);
  EXPECT_FALSE(link.video_timeout(100'000'000).timed_out);
}

}  // namespace
}  // namespace olvo::feeder
