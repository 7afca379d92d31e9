#include <windows.h>

#include "helper/autostart.h"
#include "helper/exe_directory.h"

namespace olvo {

std::wstring autostart_command() {
  return autostart_command_in(exe_directory());
}

bool set_autostart(bool on) {
  if (on) {
    const std::wstring command = autostart_command();
    // REG_SZ data carries its terminating null.
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue, REG_SZ, command.c_str(),
                           bytes) == ERROR_SUCCESS;
  }
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace olvo
