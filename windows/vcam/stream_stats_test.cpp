#include "vcam/stream_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvo::vcam {
namespace {

struct Recorder final : LogSink {
  std::vector<std::wstring> lines;
  void write(std::wstring_view message) noexcept override { lines.emplace_back(message); }
};

TEST(StreamStats, FastOnlyAfterTwoNewLiveFramesCloseTogether) {
  struct Step {
    FrameStatus status;
    std::uint64_t now;
    bool fast;
  };
  const Step steps[] = {
      {{true, false, 0, false}, 1'000'000, false},  // first new frame: nothing to compare with
      {{true, false, 0, false}, 1'033'000, true},   // 33 ms later
      {{true, true, 0, false}, 1'066'000, false},   // repeated frame
      {{true, false, 0, false}, 1'099'000, false},  // 66 ms after the last new frame
      {{true, false, 0, false}, 1'148'998, true},   // 49,998 us
      {{true, false, 0, false}, 1'198'997, false},  // 49,999 us is not fast
      {{true, false, 0, false}, 1'200'000, true},
      {{false, false, 0, false}, 1'210'000, false},  // waiting picture
  };
  StreamStats stats;
  Recorder log;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    stats.update(steps[i].status, steps[i].now, false, log);
    EXPECT_EQ(stats.fast(), steps[i].fast) << "step " << i;
  }
  EXPECT_EQ(stats.sample_count(), std::size(steps));
}

TEST(StreamStats, OrientationLineOnEveryLiveChangeOnly) {
  StreamStats stats;
  Recorder log;
  const bool type_portrait = true;                                // e.g. NV12 1080 x 1920
  stats.update({false, false, 0, false}, 1, type_portrait, log);  // waiting: no line
  stats.update({true, false, 0, false}, 2, type_portrait, log);
  stats.update({true, false, 0, false}, 3, type_portrait, log);
  stats.update({true, false, 0, true}, 4, type_portrait, log);
  stats.update({false, false, 0, false}, 5, type_portrait, log);
  stats.update({true, false, 0, true}, 6, type_portrait, log);  // same orientation as before the wait
  EXPECT_THAT(log.lines, testing::ElementsAre(L"Frames are now landscape, letterboxed into the app's type",
                                              L"Frames are now portrait"));
}

TEST(StreamStats, WindowLineEvery300SamplesThenReset) {
  StreamStats stats;
  Recorder log;
  std::uint64_t now = 0;
  for (int i = 0; i < 300; ++i) stats.update({false, false, 0, false}, now += 33'333, false, log);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], L"Last 300 samples: 0 live (0 repeated), frame age avg 0.0 ms, max 0.0 ms");

  // Second window: 100 waiting, 200 live of which every other one repeats; ages 10 ms and 20.25 ms.
  for (int i = 0; i < 100; ++i) stats.update({false, false, 0, false}, now += 33'333, false, log);
  for (int i = 0; i < 200; ++i) {
    const bool repeated = i % 2 == 1;
    stats.update({true, repeated, repeated ? 20'250u : 10'000u, false}, now += 33'333, false, log);
  }
  ASSERT_EQ(log.lines.size(), 3u);  // the orientation line and the window line
  EXPECT_EQ(log.lines[2], L"Last 300 samples: 200 live (100 repeated), frame age avg 15.1 ms, max 20.2 ms");
  EXPECT_EQ(stats.sample_count(), 600u);
}

}  // namespace
}  // namespace olvo::vcam
