#include "feeder/waiting/waiting_strings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string_view>

#include "feeder/waiting/path_data.h"
#include "feeder/waiting/waiting_screen.h"
#include "shared/text.h"

namespace olvo::feeder {
namespace {

struct Entry {
  std::uint32_t id;
  std::string_view english, turkish;  // UTF-8
};
constexpr Entry kEntries[] = {
    {101, "Open Olvo on your iPhone", "iPhone’unuzda Olvo’i açın"},
    {102, "On the same Wi-Fi network as this PC.", "Bu bilgisayarla aynı Wi-Fi ağında olsun."},
    {103, "Pair your iPhone", "iPhone’unuzu eşleştirin"},
    {104, "Scan the code that Olvo shows on this PC.", "Bu bilgisayardaki Olvo’te görünen kodu okutun."},
    {105, "Starting your iPhone’s camera…", "iPhone’unuzun kamerası açılıyor…"},
    {107, "Your iPhone is in use by {}", "iPhone’unuz {} tarafından kullanılıyor"},
    {108, "Tap “Use” next to this PC in Olvo on your iPhone.",
     "iPhone’daki Olvo’te bu bilgisayarın yanındaki “Kullan”a dokunun."},
    {109, "Olvo on your iPhone is in the background", "iPhone’daki Olvo arka planda"},
    {110, "Open it again to use the camera.", "Kamerayı kullanmak için uygulamayı yeniden açın."},
    {111, "Your iPhone doesn’t recognise this PC", "iPhone bu bilgisayarı tanımıyor"},
    {112, "Pair them again in Olvo on this PC.", "Bu bilgisayardaki Olvo’ten yeniden eşleştirin."},
    {113, "Update Olvo on your iPhone", "iPhone’daki Olvo’i güncelleyin"},
    {114, "It is older than Olvo on this PC.", "Bu bilgisayardaki Olvo’ten daha eski."},
    {115, "Update Olvo on this PC", "Bu bilgisayardaki Olvo’i güncelleyin"},
    {116, "It is older than Olvo on your iPhone.", "iPhone’daki Olvo’ten daha eski."},
    {117, "Pair your iPhone with this PC", "iPhone’unuzu bu bilgisayarla eşleştirin"},
    {118, "Open Olvo on this PC and add your iPhone.", "Bu bilgisayarda Olvo’i açıp iPhone’unuzu ekleyin."},
};

// Reads one entry of one language straight from the string block (16 counted strings per block).
std::wstring entry_of(std::uint32_t id, LANGID language) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / 16 + 1), language);
  if (found == nullptr) return L"<no block>";
  const auto* block = static_cast<const wchar_t*>(LockResource(LoadResource(module, found)));
  for (std::uint32_t i = 0; i < id % 16; ++i) block += 1 + static_cast<std::uint16_t>(*block);
  return std::wstring(block + 1, static_cast<std::uint16_t>(*block));
}

TEST(WaitingStrings, BothLanguagesHoldTheTextsExactly) {
  const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const LANGID turkish = MAKELANGID(LANG_TURKISH, SUBLANG_TURKISH_TURKEY);
  for (const auto& entry : kEntries) {
    EXPECT_EQ(entry_of(entry.id, english), olvo::to_utf16(entry.english)) << entry.id;
    EXPECT_EQ(entry_of(entry.id, turkish), olvo::to_utf16(entry.turkish)) << entry.id;
  }
  // "starting" has no second line in either language.
  EXPECT_EQ(entry_of(106, english), L"");
  EXPECT_EQ(entry_of(106, turkish), L"");
}

TEST(WaitingStrings, LoadStringFollowsTheThreadsLanguage) {
  const struct {
    const wchar_t* languages;
    bool turkish;
  } rows[] = {{L"en-US\0", false}, {L"tr-TR\0", true}};
  // Wine's resource loader ignores the thread's preferred UI languages: there only English is checked.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  for (const auto& row : rows) {
    if (wine && row.turkish) continue;
    ASSERT_TRUE(SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, row.languages, nullptr));
    for (const auto& entry : kEntries) {
      EXPECT_EQ(load_string(entry.id), olvo::to_utf16(row.turkish ? entry.turkish : entry.english))
          << entry.id;
    }
    EXPECT_EQ(load_string(106), L"");
    EXPECT_EQ(load_string(4242), L"");
  }
  SetThreadPreferredUILanguages(0, nullptr, nullptr);
}

TEST(WaitingStrings, TheMarkResourceHoldsAnEvenOddOutline) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(201), MAKEINTRESOURCEW(10));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string_view svg(bytes, SizeofResource(module, found));
  EXPECT_NE(svg.find("viewBox=\"376.5 377 500 500\""), std::string_view::npos);
  const auto d = find_path_data(svg, "mark");
  ASSERT_TRUE(d);
  const auto figures = parse_path_data(*d);
  ASSERT_TRUE(figures);
  ASSERT_EQ(figures->size(), 4u);
  for (const auto& figure : *figures) EXPECT_TRUE(figure.closed);
}

}  // namespace
}  // namespace olvo::feeder
