#include "helper/tray/tray.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace olvo::helper {

int tray_status_string(std::wstring_view word) {
  struct Entry {
    std::wstring_view word;
    int id;
  };
  static constexpr Entry kEntries[] = {
      {L"no_phones", 111},       {L"searching", 112}, {L"connected", 113},
      {L"streaming", 114},       {L"ready", 119},     {L"refused", 115},
      {L"already_running", 116}, {L"stopped", 117},   {L"missing", 118},
  };
  for (const Entry& entry : kEntries) {
    if (entry.word == word) return entry.id;
  }
  return kStringStarting;
}

std::wstring tray_tooltip(std::wstring_view pattern, std::wstring_view status_text) {
  std::wstring text;
  try {
    text = fmt::format(fmt::runtime(pattern), status_text);
  } catch (const fmt::format_error&) {
    text = pattern;
  }
  if (text.size() > kTooltipUnits) text.resize(kTooltipUnits);
  return text;
}

TrayAction tray_event_action(std::uint32_t event) {
  switch (event) {
    case kTrayContextMenu:
      return TrayAction::menu;
    case kTraySelect:
    case kTrayKeySelect:
      return TrayAction::open;
    default:
      return TrayAction::none;
  }
}

TrayAction tray_menu_action(std::uint32_t command) {
  if (command == kMenuOpen) return TrayAction::open;
  if (command == kMenuQuit) return TrayAction::quit;
  return TrayAction::none;
}

TrayPoint tray_anchor(std::uint64_t wparam) {
  return {static_cast<std::int16_t>(wparam & 0xFFFF), static_cast<std::int16_t>((wparam >> 16) & 0xFFFF)};
}

}  // namespace olvo::helper
