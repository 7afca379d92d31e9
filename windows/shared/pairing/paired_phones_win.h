#pragma once

// Registry plumbing of the paired-phone store, for the store itself and its Windows tests.

#include "shared/pairing/paired_phones.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "shared/unique_key_win.h"

namespace olvo::pairing {

inline constexpr wchar_t kStoreKey[] = L"Software\\Olvo\\PairedPhones";
inline constexpr wchar_t kOldStoreKey[] = L"Software\\Olvo\\Phase1\\PairedPhones";
inline constexpr wchar_t kOldStoreRoot[] = L"Software\\Olvo\\Phase1";

// Opens a subkey of HKEY_CURRENT_USER for reading; null when it cannot be opened.
UniqueKey open_key(const wchar_t* subkey);
// The pins named by the key's values (64 hex digits), in enumeration order, at most kMaxPairedPhones.
std::vector<KeyPin> list_key_pins(HKEY key);

}  // namespace olvo::pairing
