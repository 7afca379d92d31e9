/*
 * Pins the two pure rules of the link: which byte counts a received text may have, and how the
 * path of a neighbouring program is built from the own image path. Neither test needs a window or
 * a second process.
 */
#include "helper/link/app_link.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo {
namespace {

TEST(AppLink, SizeRulesOfAReceivedText) {
  struct Case {
    const char* what;
    std::size_t bytes;
    bool has_data;
    bool fits;
  };
  const Case cases[] = {
      {"an empty text without data pointer", 0, false, true},
      {"an empty text with one", 0, true, true},
      {"the largest text", kMaxLinkTextBytes, true, true},
      {"one unit more", kMaxLinkTextBytes + 2, true, false},
      {"an odd byte count", 3, true, false},
      {"bytes without a data pointer", 2, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(copy_data_fits(c.bytes, c.has_data), c.fits) << c.what;
}

TEST(AppLink, TheSiblingRunsFromTheOwnFolder) {
  EXPECT_EQ(sibling_image_path(L"C:\\Program Files\\Olvo\\olvo-helper.exe", L"olvo-app.exe"),
            L"C:\\Program Files\\Olvo\\olvo-app.exe");
  EXPECT_EQ(sibling_image_path(L"C:\\olvo-app.exe", L"olvo-helper.exe"), L"C:\\olvo-helper.exe");
  EXPECT_EQ(sibling_image_path(L"olvo-helper.exe", L"olvo-app.exe"), L"olvo-app.exe")
      << "a path without a folder names the file alone";
  EXPECT_EQ(sibling_image_path(L"", L"olvo-app.exe"), std::nullopt);
  // "C:\" is 3 units, so with kLinkPathChars - 4 letters the path has kLinkPathChars - 1, the
  // longest that leaves room for the terminating null. One letter more fills the buffer and must
  // give nothing.
  const std::wstring longest = L"C:\\" + std::wstring(kLinkPathChars - 4, L'a');
  EXPECT_NE(sibling_image_path(longest, L"olvo-app.exe"), std::nullopt);
  EXPECT_EQ(sibling_image_path(longest + L"a", L"olvo-app.exe"), std::nullopt)
      << "a path that fills the buffer may have been cut";
}

}  // namespace
}  // namespace olvo
