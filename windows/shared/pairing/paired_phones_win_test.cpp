#include "shared/pairing/paired_phones_win.h"

#include "shared/hex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace olvo::pairing {
namespace {

KeyPin pin(std::uint8_t n) {
  KeyPin p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(n + i);
  return p;
}

// Points this process's HKEY_CURRENT_USER at a key of its own, so the store's real paths are used without
// touching (or racing with) anything else in the user's hive.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    root_path_ = L"Software\\OlvoTests\\Store" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, root_path_.c_str());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              root_.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_.get()), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    root_ = UniqueKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, root_path_.c_str());
  }

  bool exists(const wchar_t* subkey) const {
    UniqueKey key;
    return RegOpenKeyExW(root_.get(), subkey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  }
  void set_raw(const wchar_t* subkey, const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(RegSetKeyValueW(root_.get(), subkey, name.c_str(), type, data, bytes), ERROR_SUCCESS);
  }
  void set_text(const wchar_t* subkey, const std::wstring& name, const std::wstring& text) {
    set_raw(subkey, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  DWORD data_bytes(const KeyPin& p) const {
    DWORD bytes = 0;
    if (RegGetValueW(root_.get(), kStoreKey, to_hex(p).c_str(), RRF_RT_ANY, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return 0;
    }
    return bytes;
  }

  std::wstring root_path_;
  UniqueKey root_;
};

std::wstring upper(std::wstring text) {
  for (auto& c : text)
    if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

TEST_F(Store, EmptyUntilAPhoneIsStored) {
  EXPECT_TRUE(load_paired_phones().empty());
  EXPECT_FALSE(exists(L"Software\\Olvo")) << "reading creates nothing";

  ASSERT_TRUE(store_paired_phone(pin(1), L"Lena's phone"));
  EXPECT_TRUE(exists(kStoreKey)) << "the store is under the overridden root";
  const auto phones = load_paired_phones();
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0].pin, pin(1));
  EXPECT_EQ(phones[0].name, L"Lena's phone");
  EXPECT_EQ(data_bytes(pin(1)), 2u * 12 + 2);

  ASSERT_TRUE(store_paired_phone(pin(1), L""));
  EXPECT_EQ(load_paired_phones().at(0).name, L"") << "overwritten; an empty name is allowed";
}

TEST_F(Store, ReadsOnlyValuesNamedByPins) {
  const std::wstring hex = to_hex(pin(0x10));
  const DWORD number = 7;
  set_text(kStoreKey, upper(to_hex(pin(0x20))), L"Upper");
  set_raw(kStoreKey, to_hex(pin(0x30)), REG_DWORD, &number, sizeof(number));
  set_text(kStoreKey, to_hex(pin(0x40)), std::wstring(70, L'n'));
  set_text(kStoreKey, to_hex(pin(0x50)), std::wstring(64, L'm'));
  set_text(kStoreKey, hex.substr(0, 63), L"63 digits");
  set_text(kStoreKey, hex + L"0", L"65 digits");
  set_text(kStoreKey, hex.substr(0, 63) + L"g", L"not hex");
  set_text(kStoreKey, hex + std::wstring(30, L'0'), L"longer than the name buffer");
  set_text(kStoreKey, L"", L"default value");

  const auto phones = load_paired_phones();
  ASSERT_EQ(phones.size(), 4u);
  std::map<KeyPin, std::wstring> by_pin;
  for (const auto& p : phones) by_pin[p.pin] = p.name;
  EXPECT_EQ(by_pin.at(pin(0x20)), L"Upper") << "upper-case name, read through the lower-case one";
  EXPECT_EQ(by_pin.at(pin(0x30)), L"") << "REG_DWORD: listed without a name";
  EXPECT_EQ(by_pin.at(pin(0x40)), L"") << "70 units written by another program";
  EXPECT_EQ(by_pin.at(pin(0x50)), std::wstring(64, L'm'));
}

TEST_F(Store, AtMostSixtyFourPhonesInEnumerationOrder) {
  for (std::uint8_t i = 0; i < 70; ++i) ASSERT_TRUE(store_paired_phone(pin(i), L"p"));
  std::vector<KeyPin> enumerated;
  {
    const UniqueKey key = open_key(kStoreKey);
    ASSERT_TRUE(key);
    wchar_t name[80];
    for (DWORD i = 0;; ++i) {
      DWORD length = 80;
      if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      enumerated.push_back(*parse_key_pin(std::wstring_view(name, length)));
    }
  }
  ASSERT_EQ(enumerated.size(), 70u);
  const auto phones = load_paired_phones();
  ASSERT_EQ(phones.size(), 64u);
  for (std::size_t i = 0; i < phones.size(); ++i) EXPECT_EQ(phones[i].pin, enumerated[i]) << i;
}

TEST_F(Store, LongNamesAreCutToSixtyFourUnits) {
  ASSERT_TRUE(store_paired_phone(pin(1), std::wstring(64, L'a') + L"bcdefg"));
  EXPECT_EQ(data_bytes(pin(1)), 2u * 64 + 2);
  EXPECT_EQ(load_paired_phones().at(0).name, std::wstring(64, L'a'));
}

TEST_F(Store, UpdateNameWritesOnlyAChangedNameOfAStoredPhone) {
  // Data past the terminating zero shows whether the value was written again.
  const wchar_t marked[] = L"Pixel\0X";
  set_raw(kStoreKey, to_hex(pin(1)), REG_SZ, marked, sizeof(marked));
  update_phone_name(pin(1), L"Pixel");
  EXPECT_EQ(data_bytes(pin(1)), sizeof(marked)) << "same name: nothing written";

  update_phone_name(pin(1), L"Pixel 9");
  EXPECT_EQ(load_paired_phones().at(0).name, L"Pixel 9");

  update_phone_name(pin(2), L"Other");
  EXPECT_EQ(load_paired_phones().size(), 1u) << "an unknown pin is not added";
}

TEST_F(Store, UpdateNameComparesOnlyTheStoredUnits) {
  const std::wstring name(64, L'q');
  ASSERT_TRUE(store_paired_phone(pin(1), name));
  const auto written = [&] {
    const UniqueKey key = open_key(kStoreKey);
    FILETIME time{};
    EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, &time),
              ERROR_SUCCESS);
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  const auto before = written();
  update_phone_name(pin(1), name + L"differs after unit 64");
  EXPECT_EQ(written(), before) << "nothing written";
  update_phone_name(pin(1), L"x" + name);
  EXPECT_NE(written(), before) << "a real change is written (and the key's time shows it)";
}

TEST_F(Store, ForgetOneOrAll) {
  EXPECT_TRUE(forget_paired_phone(pin(9))) << "nothing stored at all";
  ASSERT_TRUE(store_paired_phone(pin(1), L"a"));
  ASSERT_TRUE(store_paired_phone(pin(2), L"b"));
  EXPECT_TRUE(forget_paired_phone(pin(9))) << "not stored";
  EXPECT_TRUE(forget_paired_phone(pin(1)));
  auto phones = load_paired_phones();
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0].pin, pin(2));
  forget_all_paired_phones();
  EXPECT_TRUE(load_paired_phones().empty());
  EXPECT_FALSE(exists(kStoreKey));
}

TEST_F(Store, OlderStoreIsMigratedOnceWithEmptyNames) {
  set_text(kOldStoreKey, to_hex(pin(1)), L"old data is not read");
  set_text(kOldStoreKey, upper(to_hex(pin(2))), L"");
  set_text(kOldStoreKey, L"junk", L"");
  ASSERT_TRUE(store_paired_phone(pin(2), L"Named in the new store"));

  const auto phones = load_paired_phones();
  ASSERT_EQ(phones.size(), 2u);
  for (const auto& p : phones) EXPECT_EQ(p.name, L"") << "a phone in both keys ends up with an empty name";
  EXPECT_TRUE(is_paired(phones, pin(1)));
  EXPECT_TRUE(is_paired(phones, pin(2)));
  EXPECT_FALSE(exists(kOldStoreRoot));
}

TEST_F(Store, OlderKeyWithoutPinsIsRemoved) {
  set_text(kOldStoreKey, L"junk", L"");
  EXPECT_TRUE(load_paired_phones().empty());
  EXPECT_FALSE(exists(kOldStoreRoot));
}

TEST_F(Store, ForgottenPhonesAreNotMigratedBack) {
  // The older store still exists (no load has migrated it yet, or an earlier migration failed).
  set_text(kOldStoreKey, to_hex(pin(1)), L"");
  set_text(kOldStoreKey, upper(to_hex(pin(2))), L"");
  ASSERT_TRUE(store_paired_phone(pin(1), L"a"));

  EXPECT_TRUE(forget_paired_phone(pin(1)));
  EXPECT_TRUE(forget_paired_phone(pin(2))) << "only in the older store, named in capitals";
  EXPECT_TRUE(load_paired_phones().empty());

  set_text(kOldStoreKey, to_hex(pin(3)), L"");
  ASSERT_TRUE(store_paired_phone(pin(4), L"d"));
  forget_all_paired_phones();
  EXPECT_TRUE(load_paired_phones().empty());
  EXPECT_FALSE(exists(kOldStoreRoot));
}

}  // namespace
}  // namespace olvo::pairing
