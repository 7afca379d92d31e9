// Test peer of the cross-process section test: creates the named exchange section given as its first
// argument, initializes it and publishes stamped frames until the named event in its second argument is set
// (at most a bounded number of frames), as the feeder and the camera library do across processes.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <span>
#include <string_view>

#include "shared/clock.h"
#include "shared/sections/exchange_layout.h"
#include "shared/testing/section_test_stamp.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    const bool help = argc == 2 && std::wstring_view(argv[1]) == L"--help";
    std::fputs("usage: olvo_section_peer <section> <stop-event>\n", help ? stdout : stderr);
    return help ? 0 : 64;
  }
  const olvo::UniqueHandle stop(OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
  if (!stop) return 2;
  const olvo::UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                      static_cast<DWORD>(olvo::ExchangeLayout::kSectionSize),
                                                      argv[1]));
  if (!section) return 3;
  const olvo::UniqueView view(
      MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, olvo::ExchangeLayout::kSectionSize));
  if (!view) return 4;
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()),
                                      olvo::ExchangeLayout::kSectionSize);
  olvo::ExchangeSectionWriter::initialize(bytes);
  auto writer = olvo::ExchangeSectionWriter::attach(bytes);
  if (!writer.valid()) return 5;
  for (std::uint64_t n = 1; n <= 200000; ++n) {
    if (WaitForSingleObject(stop.get(), 0) != WAIT_TIMEOUT) return 0;
    olvo::testing::stamp_picture(writer.begin_write(), n);
    writer.commit({n, n * 2, olvo::now_us(), n % 2 == 1});
    if (n % 64 == 0) Sleep(1);  // leave the reader time to open the section
  }
  return 6;
}
