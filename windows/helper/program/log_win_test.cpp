/*
 * Checks Log against real files: what it writes, how it shares its file, when it rotates and what
 * it does without a folder. The fixture gives its tests a fresh base folder under the temp
 * directory, and Log works in Olvo\logs below it. Tests that compare file contents let the Log go
 * out of scope first, then read the bytes back.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "helper/program/log.h"
#include "shared/unique_handle.h"

namespace olvo::helper {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own in place of the user's local application data folder.
class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    base_ = fs::temp_directory_path() / ("olvo-log-test-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    logs_ = base_ / "Olvo" / "logs";
  }
  void TearDown() override {
    // The overload with an error code does not throw when something cannot be removed.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  fs::path base_;
  fs::path logs_;
};

TEST_F(LogFilesTest, CreatesTheFolderAndWritesLinesThatOthersMayReadButNotWrite) {
  {
    Log log(base_.wstring());
    ASSERT_TRUE(log.is_open());
    EXPECT_EQ(log.path(), (logs_ / "helper.log").wstring());
    log.write(L"-- feeder started (--tls)");
    log.write(L"Kamera \u00e7al\u0131\u015f\u0131yor");

    // The open Log has write access, so an open that did not share writing would fail even for
    // reading.
    const UniqueHandle reader(CreateFileW(log.path().c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
    EXPECT_TRUE(reader) << GetLastError();
    const UniqueHandle writer(CreateFileW(log.path().c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  const std::string text = read_all(logs_ / "helper.log");
  // The letter a is spelled \x61 because a hex escape takes in every hex digit that follows it.
  const std::regex lines(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} -- feeder started \\(--tls\\)\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Kamera \xc3\xa7\x61l\xc4\xb1\xc5\x9f\xc4\xb1yor\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(LogFilesTest, ReplacesTheOlderRotatedCopyWhenTheFileGrowsTooBig) {
  fs::create_directories(logs_);
  // One byte above kLogRotateAbove and in place before Log opens, so the first write must rotate.
  const std::string big(static_cast<std::size_t>(kLogRotateAbove) + 1, 'x');
  std::ofstream(logs_ / "helper.log", std::ios::binary) << big;
  std::ofstream(logs_ / "helper.1.log", std::ios::binary) << "older copy\n";
  {
    Log log(base_.wstring());
    EXPECT_EQ(log.size(), kLogRotateAbove + 1);
    log.write(L"fresh");
    // 23 characters of time stamp, a space, the five of "fresh" and a line feed make 30.
    EXPECT_EQ(log.size(), 30);
  }
  EXPECT_EQ(read_all(logs_ / "helper.1.log"), big);
  const std::string fresh = read_all(logs_ / "helper.log");
  EXPECT_EQ(fresh.size(), 30u);
  EXPECT_EQ(fresh.substr(23), " fresh\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(logs_), fs::directory_iterator()), 2);
}

TEST(LogWithoutFolder, WritesNothing) {
  Log log(std::wstring_view{});
  EXPECT_TRUE(log.path().empty());
  EXPECT_FALSE(log.is_open());
  log.write(L"lost");
}

}  // namespace
}  // namespace olvo::helper
