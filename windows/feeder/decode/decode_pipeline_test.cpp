#include "feeder/decode/decode_pipeline.h"

#include <gtest/gtest.h>

#include "feeder/testing/decode_test_fakes.h"

namespace olvo::feeder {
namespace {

using namespace testing;
using Check = DecodePipeline::Check;

bool no_preview() {
  return false;
}

constexpr std::uint64_t kStart = 100'000'000;

struct PipelineRig {
  // A worker that is told to stop leaves its queue wait within 100 ms; the bound is generous for a loaded
  // machine, and only a worker that never stops waits it out.
  explicit PipelineRig(DecoderKind kind = DecoderKind::hardware, std::uint32_t stop_wait_ms = 5000)
      : choice(factory, kind, L"", 0, {&out, &err}) {
    EXPECT_TRUE(choice.create());
    env.clock = &clock;
    env.console = {&out, &err};
    env.preview_wanted = &no_preview;
    env.stop_wait_ms = stop_wait_ms;
    pipeline = std::make_unique<DecodePipeline>(choice, &camera, nullptr, nullptr, env);
  }
  ~PipelineRig() {
    for (auto& d : factory.made_decoders) d->release();
    pipeline.reset();
    EXPECT_TRUE(eventually([] { return abandoned_decoders() == 0; }));
  }
  void push(std::uint32_t sequence) {
    std::vector<EncodedFrame> dropped;
    pipeline->push(frame(sequence, true), true, 100, clock.now_us(), dropped);
  }
  // Makes the current decoder hang on the next frame; the call starts at the clock's present time.
  std::shared_ptr<FakeDecoder> hang(std::uint32_t sequence) {
    auto decoder = std::static_pointer_cast<FakeDecoder>(choice.decoder);
    decoder->hang_next_feed();
    push(sequence);
    EXPECT_TRUE(decoder->wait_hanging());
    return decoder;
  }
  // Waits until a worker that a check has just started is through its start-up (its flush, during which a
  // call is pending, then its keyframe request) by taking that request at `now_us`. Without this, a busy
  // machine lets the start-up run late: its request would come out of a later check than the test means, or
  // a check would see the flush as a stuck call. The clock must stand at most half a second before `now_us`
  // when the worker starts.
  void settle(std::uint64_t now_us) {
    ASSERT_TRUE(eventually([&] { return pipeline->check(now_us) == Check::want_keyframe; }));
  }

  FakeClock clock{kStart};
  FakeFactory factory;
  Lines out;
  Lines err;
  DecoderChoice choice;
  FakeCamera camera;
  DecodeEnv env;
  std::unique_ptr<DecodePipeline> pipeline;
};

TEST(DecodePipeline, StuckCallIsReplacedAtHalfASecondAndFramesGoOn) {
  PipelineRig rig;
  auto stuck = rig.hang(1);
  EXPECT_NE(rig.pipeline->check(kStart + 499'999), Check::decoder_failed);
  EXPECT_FALSE(rig.choice.fallback);
  EXPECT_NE(rig.pipeline->check(kStart + 500'000), Check::decoder_failed);
  EXPECT_TRUE(rig.choice.fallback);
  EXPECT_EQ(rig.choice.decoder->description(), L"software");
  EXPECT_EQ(abandoned_decoders(), 1u);
  EXPECT_TRUE(
      rig.out.has("The decoder (hardware, GPU 1) has not answered for 0.5 s: going on with a new one "
                  "(software) for now.\n"));
  // Frame 2's call starts at the time of the next check, so that a check while it is still pending sees no
  // stuck call.
  rig.clock.now = kStart + 550'000;
  rig.push(2);
  ASSERT_TRUE(eventually([&] { return rig.camera.get().size() == 1; }));
  EXPECT_EQ(rig.camera.get()[0].frame_number, 2u);
  // The new worker asks for a keyframe as it starts.
  EXPECT_EQ(rig.pipeline->check(kStart + 550'000), Check::want_keyframe);
}

TEST(DecodePipeline, GoesBackAfterTheBackoffAndWaitsFourTimesLongerNextTime) {
  PipelineRig rig;
  auto stuck = rig.hang(1);
  rig.clock.now = kStart + 2'000'000;
  rig.pipeline->check(kStart + 500'000);
  stuck->release();
  ASSERT_TRUE(eventually([] { return abandoned_decoders() == 0; }));
  EXPECT_TRUE(rig.out.has("The decoder given up returned after 2.0 s.\n"));

  const std::uint64_t seen = kStart + 2'050'000;  // first tick with no stuck thread left
  rig.settle(seen);
  EXPECT_EQ(rig.pipeline->check(seen + 29'999'999), Check::nothing);
  EXPECT_EQ(rig.pipeline->check(seen + 30'000'000), Check::want_keyframe);
  EXPECT_FALSE(rig.choice.fallback);
  EXPECT_EQ(rig.choice.decoder->description(), L"hardware, GPU 2");
  EXPECT_TRUE(rig.out.has("The stuck call returned 30 s ago: going back to hardware, GPU 2.\n"));

  rig.clock.now = seen + 31'000'000;
  rig.hang(2);
  rig.pipeline->check(seen + 31'500'000);
  EXPECT_TRUE(rig.choice.fallback);
  EXPECT_EQ(rig.pipeline->watchdog().backoff_us(), 120'000'000u);
}

TEST(DecodePipeline, FailedReturnGrowsTheBackoffAndStaysOnTheFallback) {
  PipelineRig rig;
  auto stuck = rig.hang(1);
  rig.clock.now = kStart + 1'000'000;
  rig.pipeline->check(kStart + 500'000);
  stuck->release();
  ASSERT_TRUE(eventually([] { return abandoned_decoders() == 0; }));
  rig.factory.fail_hardware = true;
  rig.settle(kStart + 1'000'000);  // the back-off's timer starts here
  EXPECT_EQ(rig.pipeline->check(kStart + 31'000'000), Check::nothing);
  EXPECT_TRUE(rig.choice.fallback);
  EXPECT_EQ(rig.pipeline->watchdog().backoff_us(), 120'000'000u);
}

TEST(DecodePipeline, StuckFallbackIsNotReplaced) {
  PipelineRig rig(DecoderKind::software);
  rig.choice.fallback = true;  // a software replacement made by an earlier session
  rig.hang(1);
  EXPECT_EQ(rig.pipeline->check(kStart + 600'000), Check::decoder_failed);
  EXPECT_TRUE(rig.err.has("The decoder (software) has not answered for 0.6 s and cannot be replaced.\n"));
}

TEST(DecodePipeline, ThirdStuckCallIsNotReplacedWhileTwoAreStuck) {
  PipelineRig rig;
  rig.hang(1);
  rig.pipeline->check(kStart + 500'000);  // first: replaced by a software decoder
  // The software decoder hangs as well while the first is still stuck: a stuck fallback, refused.
  rig.choice.fallback = false;  // seen as an original so that only the thread count refuses it
  rig.hang(2);
  EXPECT_EQ(rig.pipeline->check(kStart + 1'000'000), Check::decoder_failed);
  EXPECT_EQ(abandoned_decoders(), 2u);
  EXPECT_TRUE(rig.err.has("The decoder (software) has not answered for 1.0 s and cannot be replaced.\n"));
}

TEST(DecodePipeline, AnExceptionInADecodeCallIsNoStuckCall) {
  for (const bool from_decoder : {true, false}) {
    PipelineRig rig;
    rig.settle(kStart);
    auto decoder = std::static_pointer_cast<FakeDecoder>(rig.choice.decoder);
    if (from_decoder) {
      decoder->throw_next = true;
    } else {
      rig.camera.throw_next = true;
    }
    rig.push(1);
    ASSERT_TRUE(eventually([&] { return rig.err.has("decode failed: 0x8000FFFF\n"); })) << from_decoder;
    // Half a second later and after that: the same decoder, nothing given up, and its next keyframe is shown.
    EXPECT_EQ(rig.pipeline->check(kStart + 600'000), Check::want_keyframe) << from_decoder;
    EXPECT_EQ(rig.pipeline->check(kStart + 5'000'000), Check::nothing) << from_decoder;
    EXPECT_FALSE(rig.choice.fallback) << from_decoder;
    EXPECT_EQ(abandoned_decoders(), 0u) << from_decoder;
    EXPECT_EQ(rig.choice.decoder, decoder) << from_decoder;
    rig.clock.now = kStart + 5'000'000;
    rig.push(2);
    ASSERT_TRUE(eventually([&] { return rig.camera.get().size() == 1; })) << from_decoder;
    EXPECT_EQ(rig.camera.get()[0].frame_number, 2u) << from_decoder;
    EXPECT_EQ(rig.pipeline->check(kStart + 5'050'000), Check::nothing) << from_decoder;
  }
}

TEST(DecodePipeline, StalledQueueAsksForAKeyframe) {
  PipelineRig rig;
  auto decoder = rig.hang(1);
  rig.push(2);                  // waits behind the hanging call
  rig.pipeline->check(kStart);  // the start-up keyframe request is taken
  EXPECT_EQ(rig.pipeline->check(kStart + 250'000), Check::nothing);
  EXPECT_EQ(rig.pipeline->check(kStart + 250'001), Check::want_keyframe);
  EXPECT_EQ(rig.pipeline->check(kStart + 300'000), Check::want_keyframe);
}

TEST(DecodePipeline, FinishLeavesABusyWorkerAndDropsItsDecoder) {
  PipelineRig rig(DecoderKind::hardware, 200);
  rig.hang(1);
  rig.pipeline->finish();
  EXPECT_TRUE(rig.out.has("The decoder is still busy at the end of the connection; leaving it.\n"));
  EXPECT_EQ(rig.choice.decoder, nullptr);
  EXPECT_EQ(abandoned_decoders(), 1u);
}

TEST(DecodePipeline, StatisticsOfReplacedWorkersAreKeptForTheSnapshot) {
  PipelineRig rig;
  rig.push(1);
  ASSERT_TRUE(eventually([&] { return rig.camera.get().size() == 1; }));
  rig.hang(2);
  rig.pipeline->check(kStart + 500'000);
  rig.push(3);
  // The count follows its picture by a moment: gather snapshots until both are in.
  StatBlock total;
  ASSERT_TRUE(eventually([&] {
    total.merge(rig.pipeline->stats_snapshot());
    return total.published == 2;
  }));
  EXPECT_EQ(rig.pipeline->stats_snapshot().published, 0u);
}

TEST(DecoderChoice, KeepsOrRemakesTheDecoderPerConnection) {
  FakeFactory factory;
  Lines out;
  DecoderChoice choice(factory, DecoderKind::hardware, L"", 0, {&out, &out});
  ASSERT_TRUE(choice.create());
  EXPECT_EQ(out.get(), std::vector<std::string>{"Decoder: hardware, GPU 1\n"});
  const auto first = choice.decoder;
  EXPECT_TRUE(choice.ensure());
  EXPECT_EQ(choice.decoder, first);  // same power, no fallback: kept

  factory.battery = true;
  EXPECT_TRUE(choice.ensure());
  EXPECT_NE(choice.decoder, first);  // mains to battery: a new one for the power-efficient GPU
  EXPECT_TRUE(choice.on_battery);

  choice.fallback = true;
  factory.fail_hardware = true;
  const auto software = choice.decoder;
  EXPECT_TRUE(choice.ensure());  // the original cannot be made: the current one stays
  EXPECT_EQ(choice.decoder, software);

  choice.decoder.reset();
  EXPECT_TRUE(choice.ensure());  // none at all: a software fallback
  EXPECT_TRUE(choice.fallback);
  EXPECT_EQ(choice.decoder->description(), L"software");
  factory.fail_software = true;
  choice.decoder.reset();
  EXPECT_FALSE(choice.ensure());
}

TEST(DecoderChoice, GpuNameOrSoftwareIgnoresThePowerSource) {
  struct Case {
    DecoderKind kind;
    std::wstring gpu;
  } cases[] = {{DecoderKind::hardware, L"Radeon"}, {DecoderKind::software, L""}};
  for (const auto& c : cases) {
    FakeFactory factory;
    Lines out;
    DecoderChoice choice(factory, c.kind, c.gpu, 0, {&out, &out});
    ASSERT_TRUE(choice.create());
    const auto first = choice.decoder;
    factory.battery = true;
    EXPECT_TRUE(choice.ensure());
    EXPECT_EQ(choice.decoder, first);
    MutexLock lock(factory.mutex);
    EXPECT_EQ(factory.gpus.at(0), c.gpu);
  }
}

TEST(DecoderChoice, WhileAThreadIsStuckTheFallbackIsKept) {
  PipelineRig rig;
  rig.hang(1);
  rig.pipeline->check(kStart + 500'000);
  const auto fallback = rig.choice.decoder;
  EXPECT_TRUE(rig.choice.ensure());  // the next connection, the stuck call not back yet
  EXPECT_EQ(rig.choice.decoder, fallback);
  EXPECT_TRUE(rig.choice.fallback);
}

}  // namespace
}  // namespace olvo::feeder
