#pragma once

#include "shared/pairing/key_pin.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::pairing {

// A name longer than this is cut when stored, and reads as empty when another program stored it.
inline constexpr std::size_t kMaxPhoneNameUnits = 64;
// At most this many phones are read from one registry key.
inline constexpr std::size_t kMaxPairedPhones = 64;

struct PairedPhone {
  KeyPin pin{};
  std::wstring name;  // UTF-16, at most kMaxPhoneNameUnits units
};

// The paired-phone store in the user's registry hive (Windows only). Every call opens the registry anew; a
// list is a snapshot. Each read first migrates the older store.
std::vector<PairedPhone> load_paired_phones();
bool store_paired_phone(const KeyPin& pin, std::wstring_view name);
// Stores the new name of a stored phone when it differs; adds no phone.
void update_phone_name(const KeyPin& pin, std::wstring_view name);
// True when the phone is gone from the store, also when it was never there.
bool forget_paired_phone(const KeyPin& pin);
void forget_all_paired_phones();
void migrate_old_store();

bool is_paired(std::span<const PairedPhone> phones, const KeyPin& pin);
// 64 hex digits of either case, high digit first.
std::optional<KeyPin> parse_key_pin(std::wstring_view text);
int hex_digit_value(wchar_t unit);  // 0..15, or -1
// The first kMaxPhoneNameUnits units.
std::wstring_view cut_phone_name(std::wstring_view name);

// Predicate for searches: a phone or pin with the captured pin's bytes.
struct same_key_pin {
  KeyPin captured;
  bool operator()(const KeyPin& pin) const { return pin == captured; }
  bool operator()(const PairedPhone& phone) const { return phone.pin == captured; }
};

}  // namespace olvo::pairing
