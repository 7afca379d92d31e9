// olvo-app's string table in English and Turkish, read as the window reads it, and the failure texts made from it.
// Wine picks the table by the thread's locale, so the test sets both the locale and the UI language.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/shell_rules.h"
#include "app/shell_window.h"
#include "helper/link/app_link_win.h"

namespace olvo::app {
namespace {

struct Language {
  LANGID id;
  std::wstring runtime_missing;
  std::wstring failed;
};

TEST(AppStrings, BothLanguagesAndTheirFailureTexts) {
  const Language languages[] = {
      {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
       L"Olvo needs the Microsoft Edge WebView2 Runtime, which normally comes with Windows 11. Install it from "
       L"Microsoft's website, then open Olvo again.",
       L"Olvo could not open its window (error 0x80004005)."},
      {MAKELANGID(LANG_TURKISH, SUBLANG_TURKISH_TURKEY),
       L"Olvo için Microsoft Edge WebView2 Runtime gerekiyor. Normalde Windows 11 ile birlikte gelir. Microsoft'un "
       L"sitesinden yükleyin, sonra Olvo'i yeniden açın.",
       L"Olvo penceresini açamadı (hata 0x80004005)."},
  };
  const LANGID ui_before = GetThreadUILanguage();
  const LCID locale_before = GetThreadLocale();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const Language& language : languages) {
    SetThreadUILanguage(language.id);
    SetThreadLocale(MAKELCID(language.id, SORT_DEFAULT));
    EXPECT_EQ(load_string(instance, kTitleString), L"Olvo");
    const std::wstring missing = load_string(instance, kRuntimeMissingString);
    const std::wstring format = load_string(instance, kOpenFailedString);
    EXPECT_EQ(failure_text(kRuntimeMissing, missing, format), language.runtime_missing);
    EXPECT_EQ(failure_text(0x80004005, missing, format), language.failed);
  }
  SetThreadUILanguage(ui_before);
  SetThreadLocale(locale_before);
}

}  // namespace
}  // namespace olvo::app
