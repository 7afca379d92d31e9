#include "shared/pairing/paired_phones_win.h"

#include "shared/hex.h"

#include <array>

namespace olvo::pairing {
namespace {

// A pin's value name is 64 units; anything that does not fit this buffer is no pin.
constexpr DWORD kNameBufferUnits = 80;

bool deleted_or_absent(LSTATUS status) {
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

UniqueKey open_key(const wchar_t* subkey) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return UniqueKey();
  return key;
}

std::vector<KeyPin> list_key_pins(HKEY key) {
  std::vector<KeyPin> pins;
  std::array<wchar_t, kNameBufferUnits> name{};
  for (DWORD index = 0; pins.size() < kMaxPairedPhones; ++index) {
    DWORD length = kNameBufferUnits;
    const LSTATUS status =
        RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;  // a name too long for the buffer, for instance
    if (const auto pin = parse_key_pin(std::wstring_view(name.data(), length))) pins.push_back(*pin);
  }
  return pins;
}

void migrate_old_store() {
  const UniqueKey old = open_key(kOldStoreKey);
  if (!old) return;
  for (const KeyPin& pin : list_key_pins(old.get())) {
    // Keep the older key for the next load when a phone could not be carried over.
    if (!store_paired_phone(pin, L"")) return;
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kOldStoreRoot);
}

std::vector<PairedPhone> load_paired_phones() {
  migrate_old_store();
  std::vector<PairedPhone> phones;
  const UniqueKey key = open_key(kStoreKey);
  if (!key) return phones;
  for (const KeyPin& pin : list_key_pins(key.get())) {
    // One unit more than the longest name, for the terminating zero: a longer stored name fails and reads
    // empty.
    std::array<wchar_t, kMaxPhoneNameUnits + 1> buffer{};
    DWORD bytes = sizeof(buffer);
    const std::wstring value_name = to_hex(pin);
    PairedPhone phone{pin, {}};
    if (RegGetValueW(key.get(), nullptr, value_name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) ==
        ERROR_SUCCESS) {
      buffer.back() = L'\0';
      phone.name = buffer.data();
    }
    phones.push_back(std::move(phone));
  }
  return phones;
}

bool store_paired_phone(const KeyPin& pin, std::wstring_view name) {
  const std::wstring text(cut_phone_name(name));
  const std::wstring value_name = to_hex(pin);
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, kStoreKey, value_name.c_str(), REG_SZ, text.c_str(), bytes) ==
         ERROR_SUCCESS;
}

void update_phone_name(const KeyPin& pin, std::wstring_view name) {
  const std::wstring_view wanted = cut_phone_name(name);
  for (const PairedPhone& phone : load_paired_phones()) {
    if (phone.pin == pin && phone.name != wanted) store_paired_phone(pin, wanted);
  }
}

bool forget_paired_phone(const KeyPin& pin) {
  const std::wstring value_name = to_hex(pin);
  // The older store is removed too: a pin left there would be migrated back at the next load and trusted
  // again.
  const bool gone = deleted_or_absent(RegDeleteKeyValueW(HKEY_CURRENT_USER, kStoreKey, value_name.c_str()));
  const bool old_gone =
      deleted_or_absent(RegDeleteKeyValueW(HKEY_CURRENT_USER, kOldStoreKey, value_name.c_str()));
  return gone && old_gone;
}

void forget_all_paired_phones() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kStoreKey);
  // Likewise the older store, which the next load would migrate back.
  RegDeleteTreeW(HKEY_CURRENT_USER, kOldStoreRoot);
}

}  // namespace olvo::pairing
