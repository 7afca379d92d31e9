#pragma once

#include <string>
#include <string_view>

namespace olvo {

// The PC's name as the phone is shown it (HELLO and the pairing URI): the raw name without surrounding
// blanks, cut to at most 40 bytes without splitting a character, and valid wire text; otherwise "Windows PC".
// Never empty.
std::string pc_name(std::string_view raw);

// pc_name of this computer's DNS host name ("Windows PC" when it cannot be read).
std::string this_pc_name();

}  // namespace olvo
