#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/clock.h"
#include "shared/sections/exchange_layout.h"
#include "shared/testing/section_test_stamp.h"
#include "shared/text.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace olvo {
namespace {

std::wstring windows_path(std::string unix_path) {
  for (char& c : unix_path) c = c == '/' ? '\\' : c;
  return L"Z:" + to_utf16(unix_path);
}

// A second process creates and writes the section; this one opens it read-only, as the camera library opens
// the feeder's frames, and reads with the maximum age the camera uses.
TEST(ExchangeSectionAcrossProcesses, ReaderGetsWholeFramesFromAnotherProcess) {
  const std::wstring name = L"Local\\OlvoExchangeTest." + std::to_wstring(GetCurrentProcessId());
  const std::wstring stop_name = name + L".Stop";
  const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str()));
  ASSERT_TRUE(stop);

  std::wstring command = L"\"" + windows_path(OLVO_SECTION_PEER) + L"\" " + name + L" " + stop_name;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  const UniqueHandle process(pi.hProcess);
  const UniqueHandle thread(pi.hThread);

  // Bounded polls for the peer to create and initialize the section (real time, not a deadline under test).
  UniqueHandle section;
  const std::uint64_t give_up = now_us() + 20000000;
  while (!section && now_us() < give_up && WaitForSingleObject(process.get(), 10) == WAIT_TIMEOUT) {
    section.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  }
  ASSERT_TRUE(section) << "the peer never created the section";
  const UniqueView view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, ExchangeLayout::kSectionSize));
  ASSERT_TRUE(view);
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view.get()),
                                            ExchangeLayout::kSectionSize);
  auto reader = ExchangeSectionReader::attach(bytes);
  while (!reader.valid() && now_us() < give_up) reader = ExchangeSectionReader::attach(bytes);
  ASSERT_TRUE(reader.valid());

  std::vector<std::uint8_t> dest(ExchangeLayout::kPictureSize);
  std::uint64_t distinct = 0;
  std::uint64_t previous = 0;
  while (distinct < 50 && now_us() < give_up) {
    const std::uint64_t now = now_us();
    const auto got = reader.read_latest(dest, now, 3000000);
    if (!got || got->frame_number == previous) continue;
    ++distinct;
    EXPECT_GT(got->frame_number, previous);
    previous = got->frame_number;
    EXPECT_TRUE(testing::picture_has_stamp(dest, got->frame_number)) << got->frame_number;
    EXPECT_EQ(got->capture_time, got->frame_number * 2);
    EXPECT_EQ(got->portrait, got->frame_number % 2 == 1);
    // The performance counter is shared by the processes: the peer's publish time is not in our future.
    EXPECT_LE(got->publish_time, now);
  }
  EXPECT_EQ(distinct, 50u);
  SetEvent(stop.get());
  ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace olvo
