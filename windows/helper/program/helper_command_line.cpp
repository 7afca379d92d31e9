/*
 * Picks the start mode by plain equality, with no trimming or splitting, so even a single space is
 * a usage error.
 */
#include "helper/program/helper_command_line.h"

namespace olvo::helper {

HelperStart parse_helper_command_line(std::wstring_view command_line) {
  if (command_line.empty()) return HelperStart::run;
  if (command_line == L"--autostart on") return HelperStart::autostart_on;
  if (command_line == L"--autostart off") return HelperStart::autostart_off;
  return HelperStart::usage;
}

}  // namespace olvo::helper
