// The feeder's per-frame bookkeeping: handing an access unit through the frame queue (moved, never copied, so
// the cost does not grow with the frame), one CSV row and one "stats" event line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "feeder/program/csv_writer.h"
#include "feeder/decode/encoded_frame.h"
#include "feeder/base/event_line.h"
#include "feeder/decode/frame_queue.h"

namespace {

using olvo::feeder::EncodedFrame;

void BM_FrameQueuePushPop(benchmark::State& state) {
  olvo::FrameQueue<EncodedFrame> queue;
  std::vector<EncodedFrame> dropped;
  EncodedFrame frame;
  frame.bytes.assign(static_cast<std::size_t>(state.range(0)), 0x42);
  std::uint64_t now = 1'000'000;
  for (auto _ : state) {
    const std::uint64_t size = frame.bytes.size();
    queue.push(std::move(frame), true, size, now, dropped);
    frame = std::move(*queue.pop(std::chrono::milliseconds(0)));
    now += 33'333;
  }
  benchmark::DoNotOptimize(frame.bytes.data());
}
BENCHMARK(BM_FrameQueuePushPop)->Arg(1 << 10)->Arg(1 << 20)->Arg(8 << 20);

void BM_CsvRow(benchmark::State& state) {
  EncodedFrame frame;
  frame.sequence = 123456;
  frame.source = "back";
  frame.capture_us = 987654321012;
  frame.arrival_latency_us = 15'000;
  const olvo::feeder::FrameTiming timing{1, 0, 4'000, 1'500, 45'000};
  for (auto _ : state) benchmark::DoNotOptimize(olvo::feeder::csv_row(frame, timing));
}
BENCHMARK(BM_CsvRow);

void BM_StatsEventLine(benchmark::State& state) {
  for (auto _ : state) {
    const olvo::feeder::EventField fields[] = {{"fps", olvo::feeder::json_double(29.97)},
                                               {"camera", olvo::feeder::json_bool(true)}};
    benchmark::DoNotOptimize(olvo::feeder::event_line("stats", fields));
  }
}
BENCHMARK(BM_StatsEventLine);

}  // namespace

BENCHMARK_MAIN();
