// The window's registry readers against this prefix's HKCU: the theme value, and the log-on start value
// compared with the helper's command in this program's folder (ordinal, case ignored).

#include "app/shell_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helper/link/autostart.h"
#include "shared/unique_key_win.h"

namespace olvo::app {
namespace {

// The theme and the Run value written here are the registry room's (windows/shared/testing/
// registry_room_win.cpp), which this test program's HKEY_CURRENT_USER is: the user's own are never touched.
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void set_dword(const wchar_t* key_path, const wchar_t* name, std::optional<DWORD> value) {
  UniqueKey key;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
      ERROR_SUCCESS);
  if (value) {
    RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
  } else {
    RegDeleteValueW(key.get(), name);
  }
}

void set_run_value(std::optional<std::wstring> text) {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAutostartKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  if (text) {
    RegSetValueExW(key.get(), kAutostartValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key.get(), kAutostartValue);
  }
}

TEST(ShellWindowRegistry, DarkOnlyWhenAppsUseLightThemeIsZero) {
  set_dword(kThemeKey, L"AppsUseLightTheme", 0);
  EXPECT_TRUE(is_dark_mode());
  set_dword(kThemeKey, L"AppsUseLightTheme", 1);
  EXPECT_FALSE(is_dark_mode());
  set_dword(kThemeKey, L"AppsUseLightTheme", std::nullopt);
  EXPECT_FALSE(is_dark_mode());
}

TEST(ShellWindowRegistry, LogOnStartCountsOnlyForTheHelperInThisFolder) {
  const std::wstring expected = autostart_command();
  std::wstring other_case = expected;
  for (wchar_t& c : other_case) c = static_cast<wchar_t>(c >= L'a' && c <= L'z' ? c - 32 : c);
  struct Case {
    const char* what;
    std::optional<std::wstring> stored;
    bool on;
  };
  const Case cases[] = {
      {"the helper here", expected, true},
      {"in other letter case", other_case, true},
      {"with arguments", expected + L" --autostart", false},
      {"another folder", std::wstring(L"\"C:\\Elsewhere\\olvo-helper.exe\""), false},
      {"no value", std::nullopt, false},
  };
  for (const Case& c : cases) {
    set_run_value(c.stored);
    EXPECT_EQ(is_autostart_enabled(), c.on) << c.what;
  }
  set_run_value(std::nullopt);
}

}  // namespace
}  // namespace olvo::app
