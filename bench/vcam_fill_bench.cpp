// The camera's per-sample picture work: one exchange frame scaled into a sample buffer of each offered type,
// with a warm and a cold cache (see cache_pools.h) and as the camera has it (a warm frame into a cold
// buffer), and then read once through, as the application reads the sample right after. Each cell runs the
// camera's own fill (olvo::vcam::fill_picture, ordinary stores) and, for comparison, the same scaling with
// streaming stores. The time is the fill's; the counter read_us is the read after it, which shows where each
// store kind left the picture.
//   build/bench/bench/vcam_fill_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cache_pools.h"
#include "shared/pictures/nv12_scaler.h"
#include "shared/pictures/picture_format.h"
#include "vcam/feed_reader.h"
#include "vcam/offered_types.h"
#include "vcam/sample_fill.h"

namespace {

using Clock = std::chrono::steady_clock;

// fill_picture's scaling, with streaming stores instead of the camera's.
bool fill_streaming(const olvo::nv12::Source& frame, const olvo::vcam::OfferedType& type,
                    std::uint8_t* buffer, std::uint64_t size, std::uint64_t pitch) {
  const olvo::nv12::Target target{buffer, size, pitch, type.format, olvo::nv12::Stores::streaming};
  return olvo::nv12::scale(frame, target, type.format.orientation() != frame.format.orientation());
}

// The application's look at every byte of the sample.
std::uint64_t read_through(const std::uint8_t* p, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    sum += w;
  }
  return sum;
}

// Args: offered type index, source portrait (0, 1), cache, stores (0 the camera's, 1 streaming). Cache: 0
// warm, 1 cold, 2 the camera's own case: a warm frame (the camera has just copied it out of the exchange)
// into a cold buffer (a new sample buffer every frame).
void fill(benchmark::State& state) {
  const auto& type = olvo::vcam::offered_types[static_cast<std::size_t>(state.range(0))];
  const bool portrait = state.range(1) != 0;
  const auto frame_cache = state.range(2) == 1 ? olvo::bench::Cache::cold : olvo::bench::Cache::warm;
  const auto buffer_cache = state.range(2) != 0 ? olvo::bench::Cache::cold : olvo::bench::Cache::warm;
  const bool streaming = state.range(3) != 0;
  std::vector<std::uint8_t> frame(olvo::vcam::kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<std::uint8_t>(i * 7 + i / olvo::kExchangeFrame.width);
  olvo::bench::Rotation frames(frame.size(), frame_cache, olvo::bench::Role::source);
  frames.fill_with(frame);
  const std::uint64_t pitch = type.format.stride();
  const std::size_t size = type.format.bytes();
  olvo::bench::Rotation buffers(size, buffer_cache, olvo::bench::Role::target);
  double read_seconds = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    const olvo::nv12::Source source{{frames.at(k), frame.size()}, olvo::exchange_frame(portrait)};
    std::uint8_t* buffer = buffers.at(k);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(streaming ? fill_streaming(source, type, buffer, size, pitch)
                                       : olvo::vcam::fill_picture(source, type, buffer, size, pitch));
    benchmark::ClobberMemory();
    const auto filled = Clock::now();
    benchmark::DoNotOptimize(read_through(buffer, size));
    const auto read = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(filled - start).count());
    read_seconds += std::chrono::duration<double>(read - filled).count();
    ++k;
  }
  state.counters["read_us"] =
      benchmark::Counter(read_seconds * 1e6 / static_cast<double>(state.iterations()));
  state.SetLabel(std::to_string(state.range(0) + 1) +
                 (type.format.pixels == olvo::PixelFormat::yuy2 ? " YUY2 " : " NV12 ") +
                 std::to_string(type.format.width) + "x" + std::to_string(type.format.height) +
                 (portrait ? " from portrait" : " from landscape"));
}

BENCHMARK(fill)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {0, 1}, {0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
