#pragma once

// The log-on start of olvo-helper: the HKEY_CURRENT_USER Run value "Olvo", which olvo-helper's "--autostart"
// and olvo-app's settings write and delete.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shared/result.h"

namespace olvo {

inline constexpr wchar_t kAutostartKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kAutostartValue[] = L"Olvo";

// The quoted path of olvo-helper.exe in `directory`, with no arguments: a helper started at log-on starts
// normally.
std::wstring autostart_command_in(std::wstring_view directory);

// autostart_command_in(exe_directory()): always the helper's file name, whichever program asks (Windows
// only).
std::wstring autostart_command();

// Which change of the value failed; the failure's code is the registry's error. The text stays empty: the
// helper's exit code and the app's reply, which reads the value back, tell only that the change failed.
enum class AutostartReason : std::uint8_t {
  write = 0,   // the value could not be written
  remove = 1,  // an existing value could not be deleted
};

using AutostartResult = Result<std::monostate, AutostartReason>;

// true writes the value with autostart_command, false deletes it; a missing value counts as deleted (Windows
// only).
AutostartResult set_autostart(bool on);

}  // namespace olvo
