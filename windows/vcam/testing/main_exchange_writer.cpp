// Test peer of the camera tests: publishes stamped frames into an exchange section the way olvo-feeder does.
// It opens (never creates) the section and FrameReady, retrying while the camera has not made them, then
// writes one frame every period and signals FrameReady after each, until the stop event is set. Given an
// in-use event, it holds that event open as the feeder does and writes only while it is set, as the feeder
// gets video from the phone only while an application uses the camera.
//
//   olvo_vcam_exchange_writer <section> <frame-ready> <stop-event> <period-us> <portrait 0|1> [<in-use>]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <span>
#include <string_view>

#include "shared/clock.h"
#include "shared/sections/exchange_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"
#include "stamp/stamp.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6 && argc != 7) {
    const bool help = argc == 2 && std::wstring_view(argv[1]) == L"--help";
    std::fputs(
        "usage: olvo_vcam_exchange_writer <section> <frame-ready> <stop-event> <period-us> <portrait 0|1> "
        "[<in-use>]\n",
        help ? stdout : stderr);
    return help ? 0 : 64;
  }
  const wchar_t* in_use_name = argc == 7 ? argv[6] : nullptr;
  const olvo::UniqueHandle stop(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
  if (!stop) return 2;
  const std::uint64_t period_us = std::wcstoull(argv[4], nullptr, 10);
  const bool portrait = std::wcscmp(argv[5], L"1") == 0;

  // The camera creates the section and FrameReady and then writes the header: until the header is there the
  // section cannot be attached yet, so that is retried too.
  olvo::UniqueHandle section, frame_ready;
  olvo::UniqueView view;
  std::optional<olvo::ExchangeSectionWriter> writer;
  const std::uint64_t give_up = olvo::now_us() + 20'000'000;
  while (!writer) {
    if (!section) section.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, argv[1]));
    if (!frame_ready) frame_ready.reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    if (section && frame_ready) {
      if (!view) {
        view.reset(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                 olvo::ExchangeLayout::kSectionSize));
        if (!view) return 4;
      }
      auto attached = olvo::ExchangeSectionWriter::attach(
          {static_cast<std::uint8_t*>(view.get()), olvo::ExchangeLayout::kSectionSize});
      if (attached.valid()) {
        writer = attached;
        break;
      }
    }
    if (olvo::now_us() > give_up) return section && frame_ready ? 5 : 3;
    if (WaitForSingleObject(stop.get(), 10) != WAIT_TIMEOUT) return 0;
  }

  const olvo::PictureFormat format = olvo::exchange_frame(portrait);
  const DWORD period_ms = static_cast<DWORD>(period_us / 1000);
  olvo::UniqueHandle in_use;
  for (std::uint32_t n = 1;;) {
    if (in_use_name != nullptr) {
      if (!in_use) in_use.reset(OpenEventW(SYNCHRONIZE, FALSE, in_use_name));
      if (!in_use || WaitForSingleObject(in_use.get(), 0) != WAIT_OBJECT_0) {
        if (WaitForSingleObject(stop.get(), period_ms) != WAIT_TIMEOUT) return 0;
        continue;
      }
    }
    const auto picture = writer->begin_write();
    const auto planes = olvo::nv12::packed_planes(picture, format);
    std::fill(planes.luma.begin(), planes.luma.end(), std::uint8_t{120});
    std::fill(planes.chroma.begin(), planes.chroma.end(), std::uint8_t{128});
    olvo::stamp::write_stamp(planes, n);
    writer->commit({n, 0, olvo::now_us(), portrait});
    SetEvent(frame_ready.get());
    ++n;
    if (WaitForSingleObject(stop.get(), period_ms) != WAIT_TIMEOUT) return 0;
  }
}
