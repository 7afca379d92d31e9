#pragma once
// The tray icon's decisions: which string shows a status word, the tooltip text, and what a click on the icon
// or a choice in its menu does. The shell calls are in helper_window_win.cpp.
#include <cstdint>
#include <string>
#include <string_view>

namespace olvo::helper {

// The helper's string table.
inline constexpr int kStringOpen = 101;
inline constexpr int kStringQuit = 102;
inline constexpr int kStringTooltip = 103;  // "Olvo: {}"
inline constexpr int kStringStarting = 110;

// The tooltip holds 128 characters with its terminating null.
inline constexpr std::size_t kTooltipUnits = 127;

// The menu's command ids.
inline constexpr std::uint32_t kMenuOpen = 1;
inline constexpr std::uint32_t kMenuQuit = 2;

// The tray callback's events (version 4: the event in the low word of lParam).
inline constexpr std::uint32_t kTrayContextMenu = 0x007B;  // WM_CONTEXTMENU
inline constexpr std::uint32_t kTraySelect = 0x0400;       // NIN_SELECT
inline constexpr std::uint32_t kTrayKeySelect = 0x0401;    // NIN_KEYSELECT

// The string that shows the status word; kStringStarting for every word without one of its own.
int tray_status_string(std::wstring_view word);

// The pattern (string 103) with the status text in place of its "{}", cut to kTooltipUnits. A pattern that
// does not format is shown as it is.
std::wstring tray_tooltip(std::wstring_view pattern, std::wstring_view status_text);

enum class TrayAction { none, menu, open, quit };

// A callback event of the icon: the context menu shows the menu, a click or Enter opens the app window.
TrayAction tray_event_action(std::uint32_t event);
// The command that the menu returned (0 when it was dismissed).
TrayAction tray_menu_action(std::uint32_t command);

// The anchor point that the callback carries in wParam: x the signed low word, y the signed high word.
struct TrayPoint {
  int x = 0;
  int y = 0;
};
TrayPoint tray_anchor(std::uint64_t wparam);

}  // namespace olvo::helper
