// Benchmark (not a test): the camera's own delay in a steady run of one offered type, driven as the Camera
// Frame Server drives a stream: its sample requests stay outstanding (each delivered sample is asked for
// again at once), while a writer thread publishes stamped 1080p frames at exactly 30 frames a second and
// signals FrameReady after each, as olvo-feeder does. Printed: the stream's own window lines from its log
// ("Last 300 samples: ... frame age avg ..."; the age runs from a frame's publication to the start of the
// sample that carries it) and, from the stamps of the delivered samples, publication to delivery.
//   wine build/windows/windows/vcam/olvo_vcam_frame_age_bench.exe [type 1-10] [seconds] [pending requests]
// pending 0 asks as tools/vcam-host does in scripts/demo instead: one request at a time, the next 33 ms after
// each sample arrived (about 15 samples a second).
#include <windows.h>

#include <mfapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/clock.h"
#include "shared/sections/exchange_layout.h"
#include "shared/thread_annotations.h"
#include "shared/unique_handle.h"
#include "stamp/stamp.h"
#include "vcam_bench_samples_win.h"
#include "vcam/media_stream.h"
#include "vcam/offered_types.h"

namespace {

using Microsoft::WRL::ComPtr;
using olvo::vcam::offered_types;
namespace fs = std::filesystem;

constexpr std::uint64_t kFramePeriodUs = 33'333;

using olvo::vcam::bench::percentile;
using olvo::vcam::bench::sample_of;
using olvo::vcam::bench::stamp_of;

// Publishes a stamped frame every 33,333 us of its own schedule (a high-resolution timer, no drift) until
// stopped, and keeps each frame's publication time by its number.
class Writer {
 public:
  Writer(olvo::ExchangeSectionWriter writer, HANDLE frame_ready)
      : writer_(writer), frame_ready_(frame_ready) {}
  ~Writer() { stop(); }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::optional<std::uint64_t> published(std::uint32_t number) {
    const olvo::MutexLock guard(lock_);
    if (number == 0 || number > published_.size()) return std::nullopt;
    return published_[number - 1];
  }
  std::uint64_t frames() {
    const olvo::MutexLock guard(lock_);
    return published_.size();
  }

 private:
  void run() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    const olvo::UniqueHandle timer(
        CreateWaitableTimerExW(nullptr, nullptr, 0x2 /* high resolution */, TIMER_ALL_ACCESS));
    std::uint64_t next = olvo::now_us();
    for (std::uint32_t n = 1; !stopping_; ++n) {
      next += kFramePeriodUs;
      const std::uint64_t now = olvo::now_us();
      if (next > now) {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>((next - now) * 10);
        SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE);
        WaitForSingleObject(timer.get(), INFINITE);
      }
      const auto picture = writer_.begin_write();
      const auto planes = olvo::nv12::packed_planes(picture, olvo::kExchangeFrame);
      std::fill(planes.luma.begin(), planes.luma.end(), std::uint8_t{120});
      std::fill(planes.chroma.begin(), planes.chroma.end(), std::uint8_t{128});
      olvo::stamp::write_stamp(planes, n);
      const std::uint64_t at = olvo::now_us();
      writer_.commit({n, 0, at, false});
      SetEvent(frame_ready_);
      const olvo::MutexLock guard(lock_);
      published_.push_back(at);
    }
  }

  olvo::ExchangeSectionWriter writer_;
  HANDLE frame_ready_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  olvo::Mutex lock_;
  std::vector<std::uint64_t> published_ OLVO_GUARDED_BY(lock_);
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int type_number =
      argc > 1 ? std::clamp(_wtoi(argv[1]), 1, static_cast<int>(offered_types.size())) : 1;
  const auto row = static_cast<std::size_t>(type_number - 1);
  const int seconds = argc > 2 ? std::max(5, _wtoi(argv[2])) : 30;
  const int pending = argc > 3 ? std::clamp(_wtoi(argv[3]), 0, 8) : 4;
  const auto& type = offered_types[row];

  // The camera log goes into a folder of this run, from which its window lines are read back.
  const fs::path data =
      fs::temp_directory_path() / ("olvo-frame-age-" + std::to_string(GetCurrentProcessId()));
  const fs::path log_path = data / "Olvo" / "logs" / "vcam.log";
  fs::create_directories(log_path.parent_path());
  std::error_code ignored;
  fs::remove(log_path, ignored);  // a folder of an earlier run with the same process id
  SetEnvironmentVariableW(L"ProgramData", data.wstring().c_str());

  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_LITE))) return 1;
  const std::wstring prefix = L"Local\\OlvoVCamFrameAge." + std::to_wstring(GetCurrentProcessId()) + L".";
  const olvo::vcam::ExchangeNames names{prefix + L"Exchange", prefix + L"FrameReady", prefix + L"InUse"};
  const ComPtr<olvo::vcam::MediaStream> stream = olvo::vcam::bench::start_stream(row, names);
  if (!stream) return 2;

  const auto exchange = olvo::vcam::bench::open_writer_side(names);
  if (!exchange.ok()) return 3;
  Writer writer(olvo::ExchangeSectionWriter::attach(exchange.bytes()), exchange.frame_ready.get());
  writer.start();

  for (int i = 0; i < std::max(pending, 1); ++i) stream->RequestSample(nullptr);
  std::vector<double> delivery_ms;
  std::uint64_t samples = 0, new_frames = 0;
  std::optional<std::uint32_t> last_stamp;
  const std::uint64_t settle = olvo::now_us() + 1'000'000;  // the feed turns live and fast mode sets in
  const std::uint64_t end = olvo::now_us() + static_cast<std::uint64_t>(seconds) * 1'000'000;
  while (olvo::now_us() < end) {
    ComPtr<IMFMediaEvent> delivered;
    if (FAILED(stream->GetEvent(0, &delivered))) break;
    const std::uint64_t at = olvo::now_us();
    const auto sample = sample_of(delivered.Get());
    if (!sample) continue;
    if (pending == 0) Sleep(33);
    stream->RequestSample(nullptr);  // kept outstanding, or the host's next one
    const auto stamp = stamp_of(sample.Get(), type);
    if (at < settle || !stamp) continue;
    ++samples;
    if (stamp != last_stamp) ++new_frames;
    last_stamp = stamp;
    if (const auto published = writer.published(*stamp))
      delivery_ms.push_back(static_cast<double>(at - *published) / 1000.0);
  }
  writer.stop();
  stream->shutdown();
  MFShutdown();

  std::printf("type %zu %s %ux%u, %d s, %s, %llu frames written at 30 fps\n", row + 1,
              type.format.pixels == olvo::PixelFormat::yuy2 ? "YUY2" : "NV12", type.format.width,
              type.format.height, seconds,
              pending == 0 ? "one request at a time, 33 ms after each sample"
                           : (std::to_string(pending) + " requests kept outstanding").c_str(),
              static_cast<unsigned long long>(writer.frames()));
  std::printf("camera log, window lines (frame age: publication to the start of the sample):\n");
  std::ifstream log(log_path, std::ios::binary);
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find("] Last ");
    if (at != std::string::npos)
      std::printf("  %s\n", line.substr(at + 2, line.find_last_not_of("\r") - at - 1).c_str());
  }
  std::printf("after the first second: %llu samples, %llu of them a new frame\n",
              static_cast<unsigned long long>(samples), static_cast<unsigned long long>(new_frames));
  std::printf("publication to delivery: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              percentile(delivery_ms, 0.5), percentile(delivery_ms, 0.9), percentile(delivery_ms, 0.99),
              percentile(delivery_ms, 1.0));
  log.close();
  fs::remove_all(data, ignored);
  return 0;
}
