#include "helper/tray/tray.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo::helper {
namespace {

TEST(Tray, EachStatusWordShowsItsString) {
  struct Case {
    const wchar_t* word;
    int id;
  };
  const Case cases[] = {
      {L"no_phones", 111},
      {L"searching", 112},
      {L"connected", 113},
      {L"streaming", 114},
      {L"ready", 119},
      {L"refused", 115},
      {L"already_running", 116},
      {L"stopped", 117},
      {L"missing", 118},
      {L"starting", 110},
      {L"busy", 110},
      {L"phone_background", 110},
      {L"unpaired", 110},
      {L"update_phone", 110},
      {L"update_pc", 110},
      {L"", 110},
      {L"Ready", 110},
      {L"ready ", 110},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_status_string(c.word), c.id) << testing::PrintToString(c.word);
}

TEST(Tray, TheTooltipFillsThePatternAndFitsTheShell) {
  EXPECT_EQ(tray_tooltip(L"Olvo: {}", L"ready"), L"Olvo: ready");
  EXPECT_EQ(tray_tooltip(L"Olvo: {}", L"başlatılıyor"), L"Olvo: başlatılıyor");
  EXPECT_EQ(tray_tooltip(L"", L"ready"), L"") << "a missing pattern gives an empty tooltip";
  EXPECT_EQ(tray_tooltip(L"Olvo: {}", L""), L"Olvo: ");
  EXPECT_EQ(tray_tooltip(L"Olvo: {", L"ready"), L"Olvo: {") << "a broken pattern is shown as it is";
  const std::wstring long_status(200, L's');
  const std::wstring tip = tray_tooltip(L"Olvo: {}", long_status);
  EXPECT_EQ(tip.size(), kTooltipUnits);
  EXPECT_EQ(tip, (L"Olvo: " + long_status).substr(0, kTooltipUnits));
}

TEST(Tray, ClicksAndMenuChoices) {
  EXPECT_EQ(tray_event_action(0x007B), TrayAction::menu);
  EXPECT_EQ(tray_event_action(0x0400), TrayAction::open);
  EXPECT_EQ(tray_event_action(0x0401), TrayAction::open);
  EXPECT_EQ(tray_event_action(0x0200), TrayAction::none) << "mouse moves do nothing";
  EXPECT_EQ(tray_event_action(0x0402), TrayAction::none) << "balloons do nothing";
  EXPECT_EQ(tray_menu_action(1), TrayAction::open);
  EXPECT_EQ(tray_menu_action(2), TrayAction::quit);
  EXPECT_EQ(tray_menu_action(0), TrayAction::none) << "a dismissed menu";
  EXPECT_EQ(tray_menu_action(3), TrayAction::none);
}

TEST(Tray, TheAnchorPointIsSigned) {
  EXPECT_EQ(tray_anchor(0x00C80064u).x, 100);
  EXPECT_EQ(tray_anchor(0x00C80064u).y, 200);
  EXPECT_EQ(tray_anchor(0xFFF6FFFBu).x, -5) << "a point left of the first monitor";
  EXPECT_EQ(tray_anchor(0xFFF6FFFBu).y, -10);
  EXPECT_EQ(tray_anchor(0x12345678'00010002u).x, 2) << "only the low 32 bits carry the point";
}

}  // namespace
}  // namespace olvo::helper
