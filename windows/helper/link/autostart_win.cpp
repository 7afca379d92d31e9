/*
 * Writes or deletes the current user's Run value and turns a registry error into a Failure that
 * names the step and keeps the code.
 */
#include <windows.h>

#include "helper/link/autostart.h"
#include "helper/link/exe_directory.h"

namespace olvo {

std::wstring autostart_command() {
  return autostart_command_in(exe_directory());
}

AutostartResult set_autostart(bool on) {
  if (on) {
    const std::wstring command = autostart_command();
    // REG_SZ data carries its terminating null.
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    // Takes the key by its path, so there is no handle to close on any way out.
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue, REG_SZ, command.c_str(), bytes);
    if (status != ERROR_SUCCESS) return Failure<AutostartReason>{AutostartReason::write, status, {}};
    return std::monostate{};
  }
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue);
  // A missing value reports ERROR_FILE_NOT_FOUND, so turning the start off twice succeeds both
  // times.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return Failure<AutostartReason>{AutostartReason::remove, status, {}};
  }
  return std::monostate{};
}

}  // namespace olvo
