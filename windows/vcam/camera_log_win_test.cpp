#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vcam/camera_log.h"
#include "vcam/testing/test_log_win.h"

namespace olvo::vcam {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path fresh_folder(const wchar_t* name) {
  const fs::path folder =
      fs::temp_directory_path() / (std::wstring(name) + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A folder of this test process, removed when the process ends.
struct TempFolder {
  fs::path path;
  TempFolder(const TempFolder&) = delete;
  explicit TempFolder(const wchar_t* name) : path(fresh_folder(name)) {}
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The log expands its folder from %ProgramData% once, at its first line: point it at a folder of this test
// process before anything logs.
struct ProgramDataFolder : TempFolder {
  ProgramDataFolder() : TempFolder(L"olvo-vcam-programdata-") {
    fs::create_directories(path / "Olvo" / "logs");
    SetEnvironmentVariableW(L"ProgramData", path.c_str());
  }
};
const ProgramDataFolder program_data_folder;
const fs::path& program_data = program_data_folder.path;

TEST(CameraLogFile, PathExpansionRefusesMoreThan259Characters) {
  const std::wstring long_value(300, L'x');
  SetEnvironmentVariableW(L"OLVO_TEST_LONG", long_value.c_str());
  EXPECT_EQ(expand_path(L"%OLVO_TEST_LONG%\\vcam.log"), L"");
  SetEnvironmentVariableW(L"OLVO_TEST_LONG", std::wstring(250, L'y').c_str());
  EXPECT_EQ(expand_path(L"%OLVO_TEST_LONG%\\vcam.log"), std::wstring(250, L'y') + L"\\vcam.log");  // 259
  EXPECT_EQ(expand_path(L"%OLVO_TEST_LONG%\\vcam.logs"), L"");                                     // 260
}

TEST(CameraLogFile, LinesGoToTheMachineLogInUtf8WithTheProgramName) {
  log(L"Stream starting: {} caf\u00e9 \u20ac", L"NV12");
  const std::string text = read_all(program_data / "Olvo" / "logs" / "vcam.log");
  const std::string expected_tail =
      " olvo_vcam_tests.exe] Stream starting: NV12 caf\xc3\xa9 \xe2\x82\xac\r\n";
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail) << text;
  EXPECT_EQ(text.find(std::to_string(GetCurrentProcessId())), 25u) << text;  // after the time and "["
}

}  // namespace

std::string test_log_text() {
  return read_all(program_data / "Olvo" / "logs" / "vcam.log");
}

}  // namespace olvo::vcam
