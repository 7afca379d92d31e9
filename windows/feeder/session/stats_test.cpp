#include "feeder/session/stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feeder/program/csv_writer.h"

namespace olvo::feeder {
namespace {

class RecordingSink : public OutputSink {
 public:
  void write(std::string_view text) override { writes.emplace_back(text); }
  std::vector<std::string> writes;
};

TEST(Average, AddMergeAndMean) {
  Average a;
  EXPECT_EQ(a.mean(), 0.0);
  a.add(-5);  // the first value is the maximum even when negative
  EXPECT_EQ(a.maximum, -5);
  a.add(15);
  EXPECT_EQ(a.mean(), 5.0);
  Average empty;
  a.merge(empty);
  EXPECT_EQ(a.count, 2u);
  Average b;
  b.add(-20);
  empty.merge(b);  // an empty record takes the other's maximum even when it is smaller than 0
  EXPECT_EQ(empty.maximum, -20);
  a.merge(b);
  EXPECT_EQ(a.maximum, 15);
  EXPECT_EQ(a.count, 3u);
  EXPECT_DOUBLE_EQ(a.sum, -10);
}

TEST(Stats, SecondLineWithTrafficAndTimes) {
  RecordingSink out;
  Stats stats(1'000'000, out);
  auto& s = stats.second();
  s.frames = 30;
  s.bytes = 250'000;
  s.keyframes = 1;
  s.missing = 2;
  s.skipped = 3;
  s.decode_errors = 4;
  s.camera_drops = 5;
  s.arrival.add(12'340);
  s.arrival.add(20'000);
  s.picture_lag.add(33'333);
  s.decode.add(4'000);
  s.copy.add(1'500);
  s.camera_latency.add(45'000);
  ClockSync clock;
  clock.add(0, 0, 2'500);
  const auto fps = stats.print_second(2'000'000, clock, kStatusCameraOn);
  ASSERT_TRUE(fps);
  EXPECT_DOUBLE_EQ(*fps, 30.0);
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(
      out.writes[0],
      "[   1s]  30.0 fps   2.00 Mbit/s  key 1  missing 2  skipped 3  dec-err 4  cam-drop 5  arr  16.2/ 20.0  "
      "lag 33.3  dec  4.0/ 4.0  copy  1.5/ 1.5  cam  45.0/ 45.0  rtt 2.5 ms  camera on\n");
  EXPECT_EQ(stats.total().frames, 30u);
  EXPECT_EQ(stats.second().frames, 0u);
}

TEST(Stats, EmptySecondAndNoSecondAtTheSameMicrosecond) {
  RecordingSink out;
  Stats stats(0, out);
  ClockSync clock;
  EXPECT_EQ(stats.print_second(2'000'000, clock, kStatusNoApp), 0.0);
  EXPECT_EQ(
      out.writes.at(0),
      "[   2s]   0.0 fps   0.00 Mbit/s  key 0  missing 0  skipped 0  dec-err 0  cam-drop 0  arr   0.0/  0.0  "
      "lag  0.0  dec  0.0/ 0.0  copy  0.0/ 0.0  cam   0.0/  0.0  rtt 0.0 ms  no app has the camera\n");
  EXPECT_FALSE(stats.print_second(2'000'000, clock, kStatusNoApp));
  EXPECT_FALSE(stats.print_second(1'000'000, clock, kStatusNoApp));  // a time before the last line
  EXPECT_EQ(out.writes.size(), 1u);
}

TEST(Stats, SummaryShowsOnlyWhatTheSecondLinesFoldedIn) {
  RecordingSink out;
  Stats stats(0, out);
  ClockSync clock;
  stats.second().frames = 50;
  stats.second().bytes = 1'000'000;
  stats.second().keyframes = 2;
  stats.second().published = 48;
  stats.second().held = 1;
  stats.second().decode.add(3'000);
  stats.print_second(2'000'000, clock, kStatusPreview);
  stats.second().frames = 999;  // a second no line closed
  clock.add(0, 0, 4'000);
  clock.add(10, 10, 1'510);
  out.writes.clear();
  stats.print_summary(2'500'000, 1920, 1080, clock);
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0],
            "\n--- summary ---\n"
            "duration     2.5 s, stream 1920x1080\n"
            "frames       50 received (20.0 fps), 2 keyframes, 3.20 Mbit/s\n"
            "losses       0 missing (sender drops), 0 skipped, 0 decode errors, 1 held by the decoder, 0 "
            "camera drops "
            "on the phone\n"
            "camera       48 pictures published\n"
            "capture->arrival avg 0.00 ms, max 0.00 ms\n"
            "decoder lag  avg 0.00 ms, max 0.00 ms\n"
            "decode       avg 3.00 ms, max 3.00 ms\n"
            "copy         avg 0.00 ms, max 0.00 ms\n"
            "capture->camera avg 0.00 ms, max 0.00 ms\n"
            "clock offset from the fastest of the last 30 PINGs, rtt 1.50 ms\n");
}

TEST(Stats, SummaryWithoutTimeOrClockSamples) {
  RecordingSink out;
  Stats stats(5'000'000, out);
  stats.print_summary(5'000'000, 0, 0, ClockSync{});
  EXPECT_NE(out.writes.at(0).find("frames       0 received (0.0 fps), 0 keyframes, 0.00 Mbit/s\n"),
            std::string::npos);
  EXPECT_EQ(out.writes.at(0).find("clock offset"), std::string::npos);
}

EncodedFrame sample_frame() {
  EncodedFrame f;
  f.sequence = 42;
  f.source = "back";
  f.camera_drops = 1;
  f.drop_reasons = 2;
  f.keyframe = true;
  f.wire_bytes = 1028;
  f.capture_us = 123456789;
  f.capture_delay_us = 3;
  f.exposure_us = 4;
  f.encode_us = 5;
  return f;
}

TEST(Csv, RowsForEachKindOfOutcome) {
  EncodedFrame with_offset = sample_frame();
  with_offset.arrival_latency_us = -7;
  FrameTiming published{1, 0, 4000, 1500, 45000};
  FrameTiming not_copied{1, 33333, 4000, std::nullopt, std::nullopt};
  FrameTiming published_no_capture{2, 0, 4000, 1500, std::nullopt};
  struct Case {
    const char* name;
    EncodedFrame frame;
    FrameTiming timing;
    const char* row;
  } cases[] = {
      {"dropped or skipped", sample_frame(), {}, "42,back,1,2,1,1028,123456789,3,4,5,,0,,,,,0\r\n"},
      {"published", with_offset, published,
       "42,back,1,2,1,1028,123456789,3,4,5,-7,1,0,4000,1500,45000,1\r\n"},
      {"picture not copied", sample_frame(), not_copied,
       "42,back,1,2,1,1028,123456789,3,4,5,,1,33333,4000,,,0\r\n"},
      {"no offset: no camera latency", sample_frame(), published_no_capture,
       "42,back,1,2,1,1028,123456789,3,4,5,,2,0,4000,1500,,1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_row(c.frame, c.timing), c.row) << c.name;
}

TEST(Csv, HeaderOnceThenRowsAndNothingWithoutAFile) {
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* seen = sink.get();
  CsvWriter csv(std::move(sink));
  write_csv_row(csv, sample_frame(), {});
  ASSERT_EQ(seen->writes.size(), 2u);
  EXPECT_EQ(seen->writes[0],
            "frame,source,camera_drops,drop_reasons,keyframe,bytes,capture_us,capture_delay_us,exposure_us,"
            "encode_us,"
            "arrival_latency_us,pictures,picture_lag_us,decode_us,copy_us,camera_latency_us,published\r\n");
  CsvWriter none;
  EXPECT_FALSE(none.is_open());
  write_csv_row(none, sample_frame(), {});  // no file: nothing to do
}

}  // namespace
}  // namespace olvo::feeder
