// The camera's per-sample picture work: one exchange frame scaled into a buffer of each offered type.
//   build/native/bench/vcam_fill_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vcam/feed_reader.h"
#include "vcam/offered_types.h"
#include "vcam/sample_fill.h"

namespace {

// The first argument is an index into offered_types, the second picks the orientation: 0
// landscape, anything else portrait. Frame and buffer are allocated before the timed loop, so only
// fill_picture is measured.
void fill(benchmark::State& state) {
  const auto& type = olvo::vcam::offered_types[static_cast<std::size_t>(state.range(0))];
  const bool portrait = state.range(1) != 0;
  std::vector<std::uint8_t> frame(olvo::vcam::kFrameBytes);
  // A ramp of 7 per byte, wrapping at 256, plus the row number, so neighbouring bytes differ and
  // the picture is not flat.
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<std::uint8_t>(i * 7 + i / olvo::kExchangeFrame.width);
  const std::uint64_t pitch = type.default_stride();
  // NV12 carries a half-height chroma plane at the same pitch, so 1080 lines need 1620 rows; YUY2
  // interleaves chroma and needs 1080.
  const std::uint64_t rows = type.layout == olvo::vcam::PixelLayout::yuy2 ? type.height : type.height * 3 / 2;
  std::vector<std::uint8_t> buffer(pitch * rows);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        olvo::vcam::fill_picture(frame, portrait, type, buffer.data(), buffer.size(), pitch));
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(state.range(0) + 1) +
                 (type.layout == olvo::vcam::PixelLayout::yuy2 ? " YUY2 " : " NV12 ") +
                 std::to_string(type.width) + "x" + std::to_string(type.height) +
                 (portrait ? " from portrait" : " from landscape"));
}

// The range includes both ends: ten types times two orientations give 20 runs, so offered_types
// must keep at least ten entries.
BENCHMARK(fill)->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
