#pragma once
// olvo-helper's command line: none for a normal start, or exactly one of the two log-on texts, which write or
// delete the log-on value and exit without a window.
#include <string_view>

namespace olvo::helper {

enum class HelperStart { run, autostart_on, autostart_off, usage };

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 64;

// The texts are compared whole and case-sensitively: "--autostart on" or "--autostart off" and nothing
// before or after; an empty command line (or none) is a normal start; anything else is a usage error.
HelperStart parse_helper_command_line(std::wstring_view command_line);

}  // namespace olvo::helper
