#pragma once

// The log-on start of olvo-helper: the HKEY_CURRENT_USER Run value "Olvo", which olvo-helper's "--autostart"
// and olvo-app's settings write and delete.

#include <string>
#include <string_view>

namespace olvo {

inline constexpr wchar_t kAutostartKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kAutostartValue[] = L"Olvo";

// The quoted path of olvo-helper.exe in `directory`, with no arguments: a helper started at log-on starts
// normally.
std::wstring autostart_command_in(std::wstring_view directory);

// autostart_command_in(exe_directory()): always the helper's file name, whichever program asks (Windows
// only).
std::wstring autostart_command();

// true writes the value with autostart_command, false deletes it (a missing value counts as deleted); true on
// success (Windows only).
bool set_autostart(bool on);

}  // namespace olvo
