#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "helper/link/autostart.h"
#include "helper/link/exe_directory.h"

namespace olvo {
namespace {

// The Run value as the registry holds it; type 0 when it is missing.
struct RunValue {
  DWORD type = 0;
  std::wstring data;
  DWORD bytes = 0;
};

RunValue read_run_value() {
  RunValue value;
  wchar_t buffer[2048];
  DWORD bytes = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                   buffer, &bytes) != ERROR_SUCCESS) {
    return {};
  }
  value.bytes = bytes;
  value.data.assign(buffer, bytes / sizeof(wchar_t));
  return value;
}

// A failed change names what failed and the registry's error.
::testing::AssertionResult changed(const AutostartResult& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "reason " << static_cast<int>(result.failure().reason) << ", error " << result.failure().code;
}

TEST(ExeDirectory, IsTheFolderOfTheRunningProgram) {
  const std::wstring folder = exe_directory();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), L'\\');
  EXPECT_NE(GetFileAttributesW((folder + L"\\olvo_helper_tests.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Writes the value in the registry room (windows/shared/testing/registry_room_win.cpp) that this test
// program's HKEY_CURRENT_USER is, never in the account that runs it.
TEST(SetAutostart, WritesAndDeletesTheRunValue) {
  ASSERT_TRUE(changed(set_autostart(false)));
  ASSERT_TRUE(changed(set_autostart(true)));
  const RunValue written = read_run_value();
  EXPECT_EQ(written.type, static_cast<DWORD>(REG_SZ));
  // The helper's own file name, not the running program's, with the null counted.
  const std::wstring expected = L"\"" + exe_directory() + L"\\olvo-helper.exe\"";
  EXPECT_EQ(autostart_command(), expected);
  EXPECT_EQ(written.bytes, (expected.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(written.data, expected + L'\0');

  EXPECT_TRUE(changed(set_autostart(false)));
  EXPECT_EQ(read_run_value().type, 0u) << "the value is gone";
  EXPECT_TRUE(changed(set_autostart(false))) << "deleting a missing value succeeds";
}

}  // namespace
}  // namespace olvo
