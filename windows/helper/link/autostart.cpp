/*
 * Builds the quoted log-on command from a folder given without a trailing backslash.
 */
#include "helper/link/autostart.h"

namespace olvo {

std::wstring autostart_command_in(std::wstring_view directory) {
  std::wstring command = L"\"";
  command += directory;
  command += L"\\olvo-helper.exe\"";
  return command;
}

}  // namespace olvo
