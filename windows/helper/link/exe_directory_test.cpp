/*
 * Checks path reading and folder cutting on plain strings. A fake reader takes the place of
 * GetModuleFileNameW and records each buffer size it is offered, which shows when
 * read_growing_path tries again and when it stops. The last case checks the quoted command that
 * autostart builds from a folder.
 */
#include "helper/link/exe_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "helper/link/autostart.h"

namespace olvo {
namespace {

// GetModuleFileNameW's contract: a path that does not fit is cut to size - 1 characters and size comes back.
struct FakeModulePath {
  std::wstring path;
  std::vector<std::uint32_t> sizes_asked;
  std::uint32_t operator()(wchar_t* buffer, std::uint32_t size) {
    sizes_asked.push_back(size);
    // One place is kept for the terminator: 259 characters fit in 260, while a path of 260 is cut
    // to 259 and reported as 260.
    const auto fits = static_cast<std::uint32_t>(std::min<std::size_t>(path.size(), size - 1));
    std::copy_n(path.begin(), fits, buffer);
    buffer[fits] = L'\0';
    return path.size() < size ? fits : size;
  }
};

TEST(ReadGrowingPath, GrowsTheBufferUntilThePathFits) {
  struct Case {
    const char* what;
    std::size_t length;
    std::vector<std::uint32_t> sizes;
  };
  const Case cases[] = {
      {"short", 20, {260}},
      {"just fits", 259, {260}},
      {"one too long for the first buffer", 260, {260, 520}},
      {"long path", 1500, {260, 520, 1040, 2080}},
  };
  for (const Case& c : cases) {
    // The fixed parts take 3 + 6 = 9 characters, so a length of 20 gets 11 of "d"; lengths below 9
    // would wrap around.
    const std::wstring path = L"C:\\" + std::wstring(c.length - 9, L'd') + L"\\x.exe";
    ASSERT_EQ(path.size(), c.length);
    FakeModulePath fake{path, {}};
    // Passed by reference because std::function would otherwise copy the fake, and sizes_asked
    // would stay empty here.
    EXPECT_EQ(read_growing_path(std::ref(fake)), path) << c.what;
    EXPECT_EQ(fake.sizes_asked, c.sizes) << c.what;
  }
}

TEST(ReadGrowingPath, FailureGivesEmpty) {
  EXPECT_EQ(read_growing_path([](wchar_t*, std::uint32_t) { return 0u; }), L"");
  // A reader that always claims the path was cut ends too.
  EXPECT_EQ(read_growing_path([](wchar_t*, std::uint32_t size) { return size; }), L"");
}

TEST(DirectoryOf, CutsBeforeTheLastBackslash) {
  EXPECT_EQ(directory_of(L"C:\\Program Files\\Olvo\\olvo-helper.exe"), L"C:\\Program Files\\Olvo");
  // In a drive's root the result is the bare "C:", since the cut takes the backslash too.
  EXPECT_EQ(directory_of(L"C:\\olvo-helper.exe"), L"C:");
  EXPECT_EQ(directory_of(L"\\\\?\\C:\\Olvo\\x.exe"), L"\\\\?\\C:\\Olvo");
  EXPECT_EQ(directory_of(L"olvo-helper.exe"), L"olvo-helper.exe");
  EXPECT_EQ(directory_of(L""), L"");
}

TEST(AutostartCommand, QuotesTheHelperPathWithoutArguments) {
  EXPECT_EQ(autostart_command_in(L"C:\\Program Files\\Olvo"),
            L"\"C:\\Program Files\\Olvo\\olvo-helper.exe\"");
}

}  // namespace
}  // namespace olvo
