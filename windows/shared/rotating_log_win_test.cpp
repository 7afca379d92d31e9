#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shared/rotating_log.h"
#include "shared/unique_handle.h"

namespace olvo {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own, removed at its end.
class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("olvo-rotating-log-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

constexpr std::uint64_t kLimit = 0x500000;

struct FixedClock final : LocalClock {
  LocalTime local_time() override { return {2026, 1, 1, 0, 0, 0, 0}; }
};

TEST_F(LogFolder, ManyWritersAppendAndRotateAtTheLimit) {
  const fs::path log = folder_ / "vcam.log", rotated = folder_ / "vcam.1.log";
  FixedClock clock;
  RotatingLog writer({log.wstring(), rotated.wstring(), kLimit, L"\r\n", LogWriters::many_processes},
                     make_log_file(LogWriters::many_processes), &clock);
  const std::string line = "2026-01-01 00:00:00.000 [1 x.exe] hello\r\n";

  writer.write(L"[1 x.exe] hello");
  writer.write(L"[1 x.exe] hello");
  EXPECT_EQ(read_all(log), line + line);
  EXPECT_FALSE(fs::exists(rotated));
  {
    // No handle stays open between lines: another writer may replace the file at any time.
    const UniqueHandle exclusive(
        CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(exclusive) << GetLastError();
  }

  // Just below the limit the line still goes into the same file.
  { std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(kLimit - 1, 'a'); }
  writer.write(L"[1 x.exe] hello");
  EXPECT_EQ(fs::file_size(log), kLimit - 1 + line.size());
  EXPECT_FALSE(fs::exists(rotated));

  // At 5 MiB the file moves aside, replacing an older rotated file, and the line begins a new one.
  { std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(kLimit, 'b'); }
  { std::ofstream(rotated, std::ios::binary) << "older"; }
  writer.write(L"[1 x.exe] hello");
  EXPECT_EQ(read_all(log), line);
  EXPECT_EQ(fs::file_size(rotated), kLimit);
  EXPECT_EQ(read_all(rotated).substr(0, 3), "bbb");
}

TEST_F(LogFolder, EmptyPathsWriteNothing) {
  FixedClock clock;
  for (const LogWriters writers : {LogWriters::this_process, LogWriters::many_processes}) {
    RotatingLog no_rotated({(folder_ / "vcam.log").wstring(), L"", kLimit, L"\r\n", writers},
                           make_log_file(writers), &clock);
    RotatingLog no_path({L"", (folder_ / "vcam.1.log").wstring(), kLimit, L"\r\n", writers},
                        make_log_file(writers), &clock);
    no_rotated.write(L"x");
    no_path.write(L"x");
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace olvo
