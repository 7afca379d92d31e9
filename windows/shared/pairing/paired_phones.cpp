#include "shared/pairing/paired_phones.h"

#include <algorithm>

namespace olvo::pairing {

int hex_digit_value(wchar_t unit) {
  if (unit >= L'0' && unit <= L'9') return static_cast<int>(unit - L'0');
  if (unit >= L'a' && unit <= L'f') return static_cast<int>(unit - L'a') + 10;
  if (unit >= L'A' && unit <= L'F') return static_cast<int>(unit - L'A') + 10;
  return -1;
}

std::optional<KeyPin> parse_key_pin(std::wstring_view text) {
  KeyPin pin{};
  if (text.size() != pin.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < pin.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    pin[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return pin;
}

bool is_paired(std::span<const PairedPhone> phones, const KeyPin& pin) {
  return std::any_of(phones.begin(), phones.end(), same_key_pin{pin});
}

std::wstring_view cut_phone_name(std::wstring_view name) {
  return name.substr(0, kMaxPhoneNameUnits);
}

}  // namespace olvo::pairing
