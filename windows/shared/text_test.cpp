#include "shared/text.h"

#include <gtest/gtest.h>

#include "shared/clock.h"

namespace olvo {
namespace {

TEST(TrimSpaces, DropsOnlyLeadingAndTrailingBlanks) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {{"  pc  ", "pc"}, {"   ", ""},       {"", ""},
                        {"a b", "a b"},   {"\tpc ", "\tpc"}, {" x", "x"}};
  for (const Case& c : cases) {
    std::string_view v = c.in;
    EXPECT_EQ(trim_spaces(v), c.out) << c.in;
    EXPECT_EQ(v, c.out) << "the view is narrowed in place";
  }
}

TEST(Utf8Continuation, ExactlyBytes80ToBF) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(is_utf8_continuation(static_cast<std::uint8_t>(b)), b >= 0x80 && b < 0xC0);
}

TEST(Utf, RoundTripsEveryPlaneAndReplacesIllFormedInput) {
  const std::string text = "A\xC3\xA7\xE2\x82\xAC\xF0\x9F\x93\xB7";  // A, c-cedilla, euro sign, camera emoji
  const std::wstring wide = to_utf16(text);
  ASSERT_EQ(wide.size(), 5u);
  EXPECT_EQ(wide[1], L'\x00E7');
  EXPECT_EQ(static_cast<std::uint32_t>(wide[3]), 0xD83Du);
  EXPECT_EQ(to_utf8(wide), text);
  EXPECT_TRUE(to_utf8(L"").empty());
  EXPECT_TRUE(to_utf16("").empty());
  EXPECT_EQ(to_utf16("a\xFF"
                     "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(to_utf8(std::wstring{L'x', static_cast<wchar_t>(0xD800)}), "x\xEF\xBF\xBD");
}

TEST(Clock, CounterConversionIsExactAndDoesNotOverflow) {
  EXPECT_EQ(counter_to_us(30000000, 10000000), 3000000u);
  EXPECT_EQ(counter_to_us(10000001, 10000000), 1000000u);
  EXPECT_EQ(counter_to_us(19999999, 10000000), 1999999u);
  // A counter near the top of the range: c * 1e6 would overflow.
  const std::uint64_t c = ~std::uint64_t{0};
  EXPECT_EQ(counter_to_us(c, 10000000), c / 10000000 * 1000000 + (c % 10000000) / 10);
}

TEST(Clock, NowIsMonotonic) {
  std::uint64_t previous = now_us();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t t = now_us();
    EXPECT_GE(t, previous);
    previous = t;
  }
}

}  // namespace
}  // namespace olvo
