#include "shared/pairing/paired_phones.h"

#include <gtest/gtest.h>

namespace olvo::pairing {
namespace {

TEST(PairedPhones, ParseKeyPin) {
  KeyPin want{};
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint8_t>(i * 8 + 7);
  std::wstring lower;
  for (const auto b : want) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    lower += kDigits[b >> 4];
    lower += kDigits[b & 15];
  }
  std::wstring upper = lower;
  for (auto& c : upper)
    if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - L'a' + L'A');
  std::wstring mixed = lower;
  mixed[1] = L'F';

  EXPECT_EQ(parse_key_pin(lower), want);
  EXPECT_EQ(parse_key_pin(upper), want);
  EXPECT_TRUE(parse_key_pin(mixed));
  struct Case {
    const char* what;
    std::wstring text;
  };
  const std::vector<Case> refused = {
      {"63 digits", lower.substr(0, 63)},
      {"65 digits", lower + L"0"},
      {"letter beyond f", lower.substr(0, 63) + L"g"},
      {"blank", L" " + lower.substr(1)},
      {"empty", L""},
      {"fullwidth digit", lower.substr(0, 63) + L"\xFF10"},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_key_pin(c.text)) << c.what;
}

TEST(PairedPhones, HexDigitValues) {
  EXPECT_EQ(hex_digit_value(L'0'), 0);
  EXPECT_EQ(hex_digit_value(L'9'), 9);
  EXPECT_EQ(hex_digit_value(L'a'), 10);
  EXPECT_EQ(hex_digit_value(L'F'), 15);
  for (const wchar_t c : {L'/', L':', L'@', L'G', L'`', L'g', L'\0', L'\x0660'})
    EXPECT_EQ(hex_digit_value(c), -1);
}

TEST(PairedPhones, IsPairedAndNameCut) {
  KeyPin a{}, b{};
  a[0] = 1;
  b[31] = 1;
  const std::vector<PairedPhone> phones = {{a, L"one"}};
  EXPECT_TRUE(is_paired(phones, a));
  EXPECT_FALSE(is_paired(phones, b));
  EXPECT_FALSE(is_paired({}, a));
  EXPECT_EQ(cut_phone_name(std::wstring(70, L'x')), std::wstring(64, L'x'));
  EXPECT_EQ(cut_phone_name(L"short"), L"short");
}

}  // namespace
}  // namespace olvo::pairing
