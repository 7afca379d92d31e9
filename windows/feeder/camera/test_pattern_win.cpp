#include "feeder/camera/test_pattern.h"

#include <windows.h>

#include <fmt/format.h>

#include "feeder/camera/test_pattern_pacer.h"
#include "feeder/camera/vcam_writer.h"
#include "feeder/program/single_instance.h"
#include "feeder/program/sleep_until.h"
#include "shared/clock.h"
#include "shared/pictures/nv12_pictures.h"

namespace olvo::feeder {

namespace {

// Missing from mingw-w64's headers.
constexpr DWORD kHighResolutionTimer = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

}  // namespace

int run_test_pattern(std::uint64_t seconds, Console console) {
  // The pattern writes into the camera too, so it keeps the rule of one writing feeder per session.
  const std::optional<olvo::UniqueHandle> instance = take_single_instance();
  if (!instance) {
    console.err->write(kAlreadyRunningText);
    return 5;
  }
  const olvo::UniqueHandle timer(
      CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS));
  if (!timer) {
    console.err->write(fmt::format("cannot create timer: {}\n", GetLastError()));
    return 1;
  }
  VcamWriter writer(console);
  console.out->write(fmt::format("Writing a {}x{} NV12 test pattern at 30 fps.\n", kExchangeFrame.width,
                                 kExchangeFrame.height));

  const std::uint64_t start = olvo::now_us();
  TestPatternPacer pacer(start);
  std::uint64_t frame_time = start;
  for (;;) {
    if (CameraFrame frame(writer); frame.open(frame_time)) {
      const std::span<std::uint8_t> bytes = frame.begin();
      if (olvo::nv12::test_pattern(bytes, kExchangeFrame.width, kExchangeFrame.height,
                                   pacer.frame_counter())) {
        frame.publish({pacer.frame_counter(), frame_time, olvo::now_us(), false}, true);
        pacer.frame_written();
      }
    }
    const std::uint64_t now = olvo::now_us();
    if (const auto line = pacer.rate_line(now)) {
      console.out->write(fmt::format("[{:5}s] {} fps, frame {}\n", line->elapsed_seconds, line->frames,
                                     line->frame_counter));
    }
    if (pacer.finished(now, seconds)) return 0;
    const std::uint64_t wake = pacer.wake_up_time(now);
    sleep_until_us(timer.get(), wake);
    frame_time = olvo::now_us();
    pacer.next_period(wake);
  }
}

}  // namespace olvo::feeder
