// Benchmark (not a test): time from a frame's FrameReady signal to the delivery of a sample carrying that
// frame, for each offered type, with a writer in this process publishing 1080p frames at 30 frames a second.
//   wine build/windows/windows/vcam/olvo_vcam_latency_bench.exe [frames-per-type]
#include <windows.h>

#include <mfapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "shared/clock.h"
#include "shared/sections/exchange_layout.h"
#include "stamp/stamp.h"
#include "vcam_bench_samples_win.h"
#include "vcam/media_stream.h"
#include "vcam/offered_types.h"

namespace {

using Microsoft::WRL::ComPtr;
using olvo::vcam::offered_types;

using olvo::vcam::bench::percentile;
using olvo::vcam::bench::sample_of;
using olvo::vcam::bench::stamp_of;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring_view(argv[1]) == L"--help") {
    std::printf("usage: olvo_vcam_latency_bench [frames-per-type]   (at least 10, default 150)\n");
    return 0;
  }
  const int frames = argc > 1 ? std::max(10, _wtoi(argv[1])) : 150;
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_LITE))) return 1;
  std::printf("type                     frames  median ms  p90 ms  max ms\n");
  for (std::size_t row = 0; row < offered_types.size(); ++row) {
    const auto& type = offered_types[row];
    const std::wstring prefix = L"Local\\OlvoVCamBench." + std::to_wstring(GetCurrentProcessId()) + L"." +
                                std::to_wstring(row) + L".";
    const olvo::vcam::ExchangeNames names{prefix + L"Exchange", prefix + L"FrameReady", prefix + L"InUse"};
    const ComPtr<olvo::vcam::MediaStream> stream = olvo::vcam::bench::start_stream(row, names);
    if (!stream) return 2;

    const auto exchange = olvo::vcam::bench::open_writer_side(names);
    if (!exchange.ok()) return 3;
    auto writer = olvo::ExchangeSectionWriter::attach(exchange.bytes());

    std::vector<double> latencies;
    std::uint64_t next_frame_at = olvo::now_us();
    for (std::uint32_t n = 1; n <= static_cast<std::uint32_t>(frames); ++n) {
      while (olvo::now_us() < next_frame_at) Sleep(1);
      next_frame_at += 33'333;
      const auto picture = writer.begin_write();
      const auto planes = olvo::nv12::packed_planes(picture, olvo::kExchangeFrame);
      std::fill(planes.luma.begin(), planes.luma.end(), std::uint8_t{120});
      std::fill(planes.chroma.begin(), planes.chroma.end(), std::uint8_t{128});
      olvo::stamp::write_stamp(planes, n);
      stream->RequestSample(nullptr);  // a pending request, as an application keeps one
      writer.commit({n, 0, olvo::now_us(), false});
      const std::uint64_t signalled = olvo::now_us();
      SetEvent(exchange.frame_ready.get());
      // Samples of the previous frame may come first; the clock stops at the one that carries frame n.
      for (int tries = 0; tries < 8; ++tries) {
        ComPtr<IMFMediaEvent> delivered;
        if (FAILED(stream->GetEvent(0, &delivered))) break;
        const std::uint64_t at = olvo::now_us();
        const auto sample = sample_of(delivered.Get());
        if (!sample) continue;
        if (stamp_of(sample.Get(), type) == n) {
          if (n > 5)
            latencies.push_back(static_cast<double>(at - signalled) / 1000.0);  // after fast mode set in
          break;
        }
        stream->RequestSample(nullptr);
      }
    }
    stream->shutdown();
    std::printf("%2zu %s %4ux%-4u        %4zu  %9.2f  %6.2f  %6.2f\n", row + 1,
                type.format.pixels == olvo::PixelFormat::yuy2 ? "YUY2" : "NV12", type.format.width,
                type.format.height, latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9),
                percentile(latencies, 1.0));
  }
  MFShutdown();
  return 0;
}
