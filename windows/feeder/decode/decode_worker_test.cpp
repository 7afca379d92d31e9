#include "feeder/decode/decode_worker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "feeder/decode/picture_origins.h"
#include "feeder/testing/decode_test_fakes.h"

namespace olvo::feeder {
namespace {

using namespace testing;

constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);

std::atomic<bool> g_preview{false};
bool preview_flag() {
  return g_preview.load();
}

// One worker with every port recorded.
struct Rig {
  explicit Rig(std::uint32_t stall_ms = 0, std::uint32_t picture_width = 1920) {
    decoder->picture_buffer = PictureBuffer(picture_width, 1080);
    auto sink = std::make_unique<Lines>();
    csv_lines = sink.get();
    csv = std::make_unique<CsvWriter>(std::move(sink));
    DecodeEnv env;
    env.clock = &clock;
    env.console = {&out, &err};
    env.preview_wanted = &preview_flag;
    worker = std::make_unique<DecodeWorker>(decoder, queue, &camera, &preview, csv.get(), stall_ms, env);
  }
  ~Rig() {
    queue->close();
    worker.reset();
    g_preview = false;
  }
  void push(EncodedFrame f) {
    std::vector<EncodedFrame> dropped;
    const bool key = f.keyframe;
    const auto bytes = f.bytes.size();
    queue->push(std::move(f), key, bytes, clock.now_us(), dropped);
  }
  // Waits until the worker has written the rows of `frames` frames.
  bool rows(std::size_t frames) {
    return eventually([&] { return csv_lines->get().size() == frames + 1; });
  }
  std::string row(std::size_t frame_index) { return csv_lines->get().at(frame_index + 1); }

  FakeClock clock{10'000'000};
  std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
  std::shared_ptr<EncodedFrameQueue> queue = std::make_shared<EncodedFrameQueue>();
  FakeCamera camera;
  FakePreview preview;
  Lines out;
  Lines err;
  Lines* csv_lines = nullptr;
  std::unique_ptr<CsvWriter> csv;
  std::unique_ptr<DecodeWorker> worker;
};

TEST(DecodeWorker, SkipsUntilTheFirstKeyframeThenPublishesEveryPicture) {
  Rig rig;
  rig.push(frame(1, false));
  rig.push(frame(2, false));
  rig.push(frame(3, true));
  rig.push(frame(4, false));
  ASSERT_TRUE(rig.rows(4));
  EXPECT_EQ(rig.row(0), "1,back,0,0,0,128,1033333,0,0,0,,0,,,,,0\r\n");
  EXPECT_EQ(rig.decoder->fed.load(), 2);
  EXPECT_EQ(rig.decoder->flushes.load(), 1);
  EXPECT_TRUE(rig.worker->take_keyframe_wanted());
  EXPECT_FALSE(rig.worker->take_keyframe_wanted());
  const auto published = rig.camera.get();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].frame_number, 3u);
  EXPECT_EQ(published[1].frame_number, 4u);
  EXPECT_EQ(published[0].capture_time, 0u);  // no clock offset: unknown
  EXPECT_EQ(published[0].publish_time, 10'000'000u);
  EXPECT_FALSE(published[0].portrait);
  {
    MutexLock lock(rig.camera.record_mutex);
    EXPECT_TRUE(rig.camera.real[0]);
  }
  const StatBlock stats = rig.worker->take_stats();
  EXPECT_EQ(stats.skipped, 2u);
  EXPECT_EQ(stats.published, 2u);
  EXPECT_EQ(stats.decode.count, 2u);
  EXPECT_EQ(rig.worker->take_stats().published, 0u);  // taken means reset
  // Published without a known capture time: copy time, no camera latency.
  EXPECT_EQ(rig.row(2), "3,back,0,0,1,128,1099999,0,0,0,,1,0,0,0,,1\r\n");
}

TEST(DecodeWorker, EarlierPictureCarriesItsOwnFrameNumberAndAPositiveLag) {
  Rig rig;
  const auto f10 = frame(10, true);
  const auto f11 = frame(11, false);
  {
    MutexLock lock(rig.decoder->mutex);
    rig.decoder->script = {std::nullopt, static_cast<std::int64_t>(f10.capture_us) * 10};
  }
  rig.push(f10);
  rig.push(f11);
  ASSERT_TRUE(rig.rows(2));
  const auto published = rig.camera.get();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].frame_number, 10u);
  EXPECT_EQ(rig.row(0), "10,back,0,0,1,128,1333330,0,0,0,,0,,,,,0\r\n");  // held by the decoder
  EXPECT_EQ(rig.row(1), "11,back,0,0,0,128,1366663,0,0,0,,1,33333,0,0,,1\r\n");
  const StatBlock stats = rig.worker->take_stats();
  EXPECT_EQ(stats.held, 1u);
  EXPECT_EQ(stats.picture_lag.maximum, 33333);
}

TEST(DecodeWorker, PicturesHeldAWholeBufferBackKeepTheirOwnFrameNumbers) {
  // A decoder that fills H.264's largest picture buffer (16 frames) before the first picture comes out, as
  // one does for a stream with B-frames: each picture leaves 16 frames after its own was fed.
  constexpr std::uint32_t kHeld = 16;
  constexpr std::uint32_t kFrames = kHeld + 6;
  Rig rig;
  std::vector<EncodedFrame> frames;
  for (std::uint32_t i = 0; i < kFrames; ++i) frames.push_back(frame(100 + i, i == 0));
  {
    MutexLock lock(rig.decoder->mutex);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      if (i < kHeld) {
        rig.decoder->script.emplace_back(std::nullopt);
      } else {
        rig.decoder->script.emplace_back(static_cast<std::int64_t>(frames[i - kHeld].capture_us) * 10);
      }
    }
  }
  for (const auto& f : frames) rig.push(f);
  ASSERT_TRUE(rig.rows(kFrames));
  std::vector<std::uint64_t> numbers;
  for (const auto& info : rig.camera.get()) numbers.push_back(info.frame_number);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{100, 101, 102, 103, 104, 105}));
}

TEST(DecodeWorker, FiguresComeFromThePicturesOwnFrameWhateverTimeTheDecoderStamps) {
  // Wine 10's decoder stamps a count of its own that goes on across flushes: after a reconnect its times lie
  // about a second before the frames' for every second the phone was away.
  struct Case {
    const char* what;
    std::size_t late;  // pictures the decoder holds back
  };
  for (const Case c : {Case{"each picture at once", 0}, Case{"each picture one frame late", 1}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    std::vector<EncodedFrame> frames;
    for (std::uint32_t n = 0; n < 4; ++n) {
      auto f = frame(n, n == 0, 5'000'000 + n * 33'333ull);
      f.clock_offset_us = 5'000'000 - 9'900'000;  // captured at 9.9 s PC time and on, published at 10 s
      frames.push_back(f);
    }
    {
      MutexLock lock(rig.decoder->mutex);
      for (std::size_t i = 0; i < c.late; ++i) rig.decoder->script.push_back(std::nullopt);
      for (const auto& f : frames) {
        rig.decoder->script.push_back((static_cast<std::int64_t>(f.capture_us) - 1'005'000) * 10);
      }
    }
    for (const auto& f : frames) rig.push(f);
    ASSERT_TRUE(rig.rows(4));
    const auto published = rig.camera.get();
    ASSERT_EQ(published.size(), 4 - c.late);
    for (std::size_t i = 0; i < published.size(); ++i) {
      EXPECT_EQ(published[i].capture_time, 9'900'000u + i * 33'333u) << i;
      EXPECT_EQ(published[i].frame_number, i) << i;
    }
    const StatBlock stats = rig.worker->take_stats();
    EXPECT_EQ(stats.picture_lag.maximum, static_cast<double>(c.late * 33'333));
    EXPECT_EQ(stats.camera_latency.maximum, 100'000);
    EXPECT_TRUE(rig.row(3).ends_with(
        fmt::format(",1,{},0,0,{},1\r\n", c.late * 33'333, 100'000 - (3 - c.late) * 33'333)))
        << rig.row(3);
  }
}

TEST(DecodeWorker, CaptureTimeOnThePcClockAndLatencyThatSaturates) {
  Rig rig;
  auto early = frame(1, true, 5'000'000);
  early.clock_offset_us = 5'000'000 - 9'960'000;  // captured at 9.96 s PC time, published at 10 s
  auto future = frame(2, true, 5'000'000);
  future.capture_us = 6'000'000;
  future.clock_offset_us = 6'000'000 - 10'500'000;  // an estimate that puts capture after publication
  rig.push(early);
  rig.push(future);
  ASSERT_TRUE(rig.rows(2));
  const auto published = rig.camera.get();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].capture_time, 9'960'000u);
  EXPECT_EQ(published[1].capture_time, 10'500'000u);
  EXPECT_TRUE(rig.row(0).ends_with(",1,0,0,0,40000,1\r\n")) << rig.row(0);
  EXPECT_TRUE(rig.row(1).ends_with(",1,0,0,0,0,1\r\n")) << rig.row(1);
  EXPECT_EQ(rig.worker->take_stats().camera_latency.maximum, 40000);
}

TEST(DecodeWorker, FeedFailuresEachPrintedConfigureFailureOnceUntilADecodeSucceeds) {
  Rig rig;
  rig.decoder->feed_result = kFail;
  rig.push(frame(1, true));
  rig.push(frame(2, false));  // waiting for a keyframe again
  rig.push(frame(3, true));
  ASSERT_TRUE(rig.rows(3));
  EXPECT_EQ(rig.err.get(),
            (std::vector<std::string>{"decode failed: 0x80004005\n", "decode failed: 0x80004005\n"}));
  StatBlock stats = rig.worker->take_stats();
  EXPECT_EQ(stats.decode_errors, 2u);
  EXPECT_EQ(stats.skipped, 1u);
  EXPECT_TRUE(rig.camera.get().empty());

  rig.decoder->feed_result = 0;
  rig.decoder->configure_result = kFail;
  rig.push(frame(4, true));
  rig.push(frame(5, true));
  ASSERT_TRUE(rig.rows(5));
  rig.decoder->configure_result = 0;
  rig.push(frame(6, true));
  ASSERT_TRUE(rig.rows(6));
  rig.decoder->configure_result = kFail;
  rig.push(frame(7, true));
  ASSERT_TRUE(rig.rows(7));
  const std::string configure = "cannot configure the decoder for 1920x1080 at 30 fps: 0x80004005\n";
  const auto err = rig.err.get();
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(err[2], configure);
  EXPECT_EQ(err[3], configure);
  EXPECT_EQ(rig.worker->take_stats().decode_errors, 3u);
}

TEST(DecodeWorker, PictureThatCannotBeCopiedIsNotPublishedAndReportedOnce) {
  Rig rig(0, 1921);
  rig.push(frame(1, true));
  rig.push(frame(2, false));
  ASSERT_TRUE(rig.rows(2));
  EXPECT_TRUE(rig.camera.get().empty());
  EXPECT_EQ(rig.err.get(),
            std::vector<std::string>{"the decoder returned a picture we cannot copy: 1921x1080, "
                                     "pitches 1921/1921, planes 2074680/1037340 bytes\n"});
  EXPECT_TRUE(rig.row(0).ends_with(",1,0,0,,,0\r\n")) << rig.row(0);
}

TEST(DecodeWorker, ClosedCameraDropsThePictureAndPreviewFollowsItsFlag) {
  Rig rig;
  rig.camera.is_open = false;
  rig.push(frame(1, true));
  ASSERT_TRUE(rig.rows(1));
  EXPECT_TRUE(rig.camera.get().empty());
  EXPECT_EQ(rig.preview.pictures.load(), 0);
  rig.camera.is_open = true;
  g_preview = true;
  rig.push(frame(2, false));
  ASSERT_TRUE(rig.rows(2));
  EXPECT_EQ(rig.preview.pictures.load(), 1);
  EXPECT_EQ(rig.camera.get().size(), 1u);
  EXPECT_EQ(rig.worker->take_stats().published, 1u);
}

TEST(DecodeWorker, PortraitPictureGoesIntoAPortraitFrame) {
  Rig rig;
  rig.decoder->picture_buffer = PictureBuffer(1080, 1920);
  std::fill_n(rig.decoder->picture_buffer.bytes.begin(), 1080 * 1920, std::uint8_t{77});
  rig.push(frame(1, true));
  ASSERT_TRUE(rig.rows(1));
  ASSERT_EQ(rig.camera.get().size(), 1u);
  EXPECT_TRUE(rig.camera.get()[0].portrait);
  // Laid out 1080 wide: the second row starts at byte 1080 (a landscape layout would have black there).
  EXPECT_EQ(rig.camera.slot[1080], 77);
  EXPECT_EQ(rig.camera.slot[1080 * 1920 - 1], 77);
}

TEST(DecodeWorker, AThreadGivenUpWritesNothingWhenItReturns) {
  Rig rig;
  rig.push(frame(1, true));
  ASSERT_TRUE(rig.rows(1));
  rig.worker->take_stats();
  rig.decoder->hang_next_feed();
  rig.push(frame(2, true));
  ASSERT_TRUE(rig.decoder->wait_hanging());
  EXPECT_EQ(rig.worker->pending_since(), 10'000'000u);
  rig.worker->abandon();
  EXPECT_EQ(abandoned_decoders(), 1u);
  rig.worker->abandon();  // a second time changes nothing
  EXPECT_EQ(abandoned_decoders(), 1u);
  rig.clock.now += 2'000'000;
  rig.decoder->release();  // the late call still returns a picture
  ASSERT_TRUE(eventually([] { return abandoned_decoders() == 0; }));
  EXPECT_EQ(rig.camera.get().size(), 1u);
  EXPECT_EQ(rig.csv_lines->get().size(), 2u);
  EXPECT_EQ(rig.worker->take_stats().published, 0u);
  EXPECT_TRUE(rig.out.has("The decoder given up returned after 2.0 s.\n"));
}

TEST(DecodeWorker, StallTestSleepsWhileTheCallIsPendingAtThe300thThen1200thFrame) {
  Rig rig(2000);
  std::atomic<std::uint64_t> pending_at_sleep{0};
  std::atomic<int> fed_at_sleep{0};
  rig.clock.on_sleep = [&] {
    pending_at_sleep = rig.worker->pending_since();
    fed_at_sleep = rig.decoder->fed.load();
  };
  int pushed = 0;
  const auto feed_up_to = [&](int count) {
    while (pushed < count) {
      const int batch = std::min(20, count - pushed);
      for (int i = 0; i < batch; ++i) {
        ++pushed;
        rig.push(frame(static_cast<std::uint32_t>(pushed), true));
      }
      if (!eventually([&] { return rig.decoder->fed.load() == pushed; })) return false;
    }
    return true;
  };
  const auto sleeps = [&] {
    MutexLock lock(rig.clock.mutex);
    return rig.clock.sleeps;
  };
  ASSERT_TRUE(feed_up_to(299));
  EXPECT_TRUE(sleeps().empty());
  ASSERT_TRUE(feed_up_to(300));
  EXPECT_EQ(sleeps(), std::vector<std::uint32_t>{2000});
  EXPECT_EQ(pending_at_sleep.load(), 10'000'000u);
  EXPECT_EQ(fed_at_sleep.load(), 299);  // before the 300th call went to the decoder
  ASSERT_TRUE(feed_up_to(1199));
  EXPECT_EQ(sleeps().size(), 1u);
  ASSERT_TRUE(feed_up_to(1200));
  EXPECT_EQ(sleeps().size(), 2u);
}

TEST(DecodeWorker, AnExceptionInTheCallFailsItsFrameAndTheThreadDecodesOn) {
  struct Case {
    const char* what;
    bool from_decoder;  // else from the picture callback (the camera's publish)
  };
  for (const Case c : {Case{"the decoder throws", true}, Case{"the picture callback throws", false}}) {
    Rig rig;
    if (c.from_decoder) {
      rig.decoder->throw_next = true;
    } else {
      rig.camera.throw_next = true;
    }
    rig.push(frame(1, true));
    ASSERT_TRUE(rig.rows(1)) << c.what;
    // The call is over: nothing for the watchdog to see as stuck.
    EXPECT_EQ(rig.worker->pending_since(), 0u) << c.what;
    EXPECT_EQ(rig.err.get(), std::vector<std::string>{"decode failed: 0x8000FFFF\n"}) << c.what;
    EXPECT_TRUE(rig.worker->take_keyframe_wanted()) << c.what;
    rig.push(frame(2, false));  // skipped: a failed frame waits for the next keyframe
    rig.push(frame(3, true));
    ASSERT_TRUE(rig.rows(3)) << c.what;
    const auto published = rig.camera.get();
    ASSERT_EQ(published.size(), 1u) << c.what;
    EXPECT_EQ(published[0].frame_number, 3u) << c.what;
    const StatBlock stats = rig.worker->take_stats();
    EXPECT_EQ(stats.decode_errors, 1u) << c.what;
    EXPECT_EQ(stats.skipped, 1u) << c.what;
    EXPECT_EQ(stats.published, 1u) << c.what;
    EXPECT_TRUE(rig.worker->stop(5000)) << c.what;
    EXPECT_EQ(abandoned_decoders(), 0u) << c.what;
  }
}

TEST(DecodeWorker, EachFrameTellsTheDecoderWhetherItsStreamReorders) {
  Rig rig;
  auto reordered = frame(1, true);
  reordered.reordering = true;
  rig.push(reordered);
  ASSERT_TRUE(rig.rows(1));
  EXPECT_TRUE(rig.decoder->reordering.load());
  rig.push(frame(2, true));
  ASSERT_TRUE(rig.rows(2));
  EXPECT_FALSE(rig.decoder->reordering.load());
}

// An output whose writes throw once armed.
class ThrowingFile : public Lines {
 public:
  void write(std::string_view text) override {
    if (armed) throw std::runtime_error("scripted write failure");
    Lines::write(text);
  }
  std::atomic<bool> armed{false};
};

TEST(DecodeWorker, AThreadEndedByAnExceptionIsRecordedAsEnded) {
  for (const bool given_up_first : {false, true}) {
    Rig rig;
    auto file = std::make_unique<ThrowingFile>();
    ThrowingFile* throwing = file.get();
    rig.csv = std::make_unique<CsvWriter>(std::move(file));
    DecodeEnv env;
    env.clock = &rig.clock;
    // Also the console: a thread given up prints its late return and writes no row.
    env.console = {throwing, &rig.err};
    env.preview_wanted = &preview_flag;
    rig.worker = std::make_unique<DecodeWorker>(rig.decoder, rig.queue, &rig.camera, &rig.preview,
                                                rig.csv.get(), 0, env);
    rig.decoder->hang_next_feed();
    rig.push(frame(1, true));
    ASSERT_TRUE(rig.decoder->wait_hanging());
    if (given_up_first) {
      rig.worker->abandon();
      EXPECT_EQ(abandoned_decoders(), 1u);
    }
    throwing->armed = true;  // what the thread writes after the call throws out of its loop
    rig.decoder->release();
    if (given_up_first) {
      ASSERT_TRUE(eventually([] { return abandoned_decoders() == 0; }));
    } else {
      EXPECT_TRUE(rig.worker->stop(60'000));
      EXPECT_EQ(rig.worker->pending_since(), 0u);
      rig.worker->abandon();  // a thread that has ended is not counted as given up
      EXPECT_EQ(abandoned_decoders(), 0u);
    }
  }
}

TEST(DecodeWorker, IdleWorkerStopsAndJoins) {
  Rig rig;
  EXPECT_TRUE(rig.worker->stop(5000));
  EXPECT_TRUE(rig.worker->stop(0));  // already ended
}

TEST(PictureOrigins, APictureBelongsToTheFrameOfItsTimeOrElseTheEarliestCapturedAwaited) {
  using Frame = PictureOrigins::Frame;
  PictureOrigins origins;
  const Frame current{999, 99};
  EXPECT_EQ(origins.picture(5, current).sequence, 99u);  // nothing awaited
  // Reordered video comes in decoding order: I0 P3 B1 B2, pictures in capture order.
  for (const Frame f : {Frame{100, 0}, Frame{400, 3}, Frame{200, 1}, Frame{300, 2}}) origins.fed(f);
  std::vector<std::uint32_t> order;
  for (int i = 0; i < 4; ++i) order.push_back(origins.picture(7, current).sequence);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // A time that names an awaited frame picks it; the frames captured before it get no picture any more.
  for (const Frame f : {Frame{500, 4}, Frame{600, 5}, Frame{700, 6}}) origins.fed(f);
  EXPECT_EQ(origins.picture(600, current).sequence, 5u);
  EXPECT_EQ(origins.picture(1, current).sequence, 6u);
  EXPECT_EQ(origins.picture(1, current).sequence, 99u);
  // A decoder that never gives pictures keeps only the latest frames awaited.
  for (std::uint32_t n = 0; n < PictureOrigins::kMaxAwaited + 3; ++n) origins.fed({1000u + n, n});
  EXPECT_EQ(origins.picture(1, current).sequence, 3u);
  origins.clear();
  EXPECT_EQ(origins.picture(1, current).sequence, 99u);
}

}  // namespace
}  // namespace olvo::feeder
