#pragma once

// Registry plumbing of the paired-phone store, for the store itself and its Windows tests.

#include "shared/pairing/paired_phones.h"

#include <windows.h>

#include <string_view>
#include <utility>
#include <vector>

namespace olvo::pairing {

inline constexpr wchar_t kStoreKey[] = L"Software\\Olvo\\PairedPhones";
inline constexpr wchar_t kOldStoreKey[] = L"Software\\Olvo\\Phase1\\PairedPhones";
inline constexpr wchar_t kOldStoreRoot[] = L"Software\\Olvo\\Phase1";

// Move-only owner of an open registry key.
class UniqueKey {
 public:
  UniqueKey() = default;
  explicit UniqueKey(HKEY key) : key_(key) {}
  UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  UniqueKey& operator=(UniqueKey&& other) noexcept {
    HKEY old = std::exchange(key_, std::exchange(other.key_, nullptr));
    if (old != nullptr) RegCloseKey(old);
    return *this;
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// Opens a subkey of HKEY_CURRENT_USER for reading; null when it cannot be opened.
UniqueKey open_key(const wchar_t* subkey);
// The pins named by the key's values (64 hex digits), in enumeration order, at most kMaxPairedPhones.
std::vector<KeyPin> list_key_pins(HKEY key);

}  // namespace olvo::pairing
