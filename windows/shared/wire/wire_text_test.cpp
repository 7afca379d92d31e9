#include "shared/wire/wire_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvo::v1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WireText, StrictUtf8WithoutControls) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool valid;
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"ascii", {'P', 'C', ' ', '1'}, true},
      {"two-byte e acute", {0xC3, 0xA9}, true},
      {"three-byte euro", {0xE2, 0x82, 0xAC}, true},
      {"four-byte emoji", {0xF0, 0x9F, 0x98, 0x80}, true},
      {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, true},
      {"first after C1 (U+00A0)", {0xC2, 0xA0}, true},
      {"overlong U+0000", {0xC0, 0x80}, false},
      {"overlong lead C1", {0xC1, 0xBF}, false},
      {"overlong three-byte", {0xE0, 0x9F, 0xBF}, false},
      {"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, false},
      {"surrogate", {0xED, 0xA0, 0x80}, false},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lead F5", {0xF5, 0x80, 0x80, 0x80}, false},
      {"lone continuation", {0x80}, false},
      {"C1 control U+0085", {0xC2, 0x85}, false},
      {"C1 control U+009F", {0xC2, 0x9F}, false},
      {"NUL", {'a', 0x00}, false},
      {"tab", {'a', '\t', 'b'}, false},
      {"line feed", {'a', '\n'}, false},
      {"carriage return", {'\r'}, false},
      {"DEL", {0x7F}, false},
      {"sequence cut at the end", {'a', 0xE2, 0x82}, false},
      {"bad continuation", {0xC3, 0x29}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_text(c.bytes), c.valid) << c.what;
    const std::string s(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(is_valid_text(std::string_view(s)), c.valid) << c.what << " (string)";
  }
}

TEST(WireText, ReadTextBoundsTheLength) {
  const Bytes sixty_four(64, 'x');
  const Bytes sixty_five(65, 'x');
  EXPECT_EQ(read_text(sixty_four, 1), std::string(64, 'x'));
  EXPECT_FALSE(read_text(sixty_five, 1));
  EXPECT_FALSE(read_text({}, 1));
  EXPECT_EQ(read_text({}, 0), std::string());
  EXPECT_FALSE(read_text(Bytes{'a', '\t'}, 1));
}

TEST(WireText, PrintableAscii) {
  EXPECT_TRUE(is_printable_ascii(Bytes{0x20, 'A', 0x7E}, 32));
  EXPECT_FALSE(is_printable_ascii({}, 32));
  EXPECT_FALSE(is_printable_ascii(Bytes(33, 'a'), 32));
  EXPECT_TRUE(is_printable_ascii(Bytes(32, 'a'), 32));
  EXPECT_FALSE(is_printable_ascii(Bytes{'a', 0x7F}, 32));
  EXPECT_FALSE(is_printable_ascii(Bytes{'a', 0x1F}, 32));
  EXPECT_FALSE(is_printable_ascii(Bytes{0xC3, 0xA9}, 32));
}

}  // namespace
}  // namespace olvo::v1
