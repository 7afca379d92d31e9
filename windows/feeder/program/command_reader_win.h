#pragma once
// The stdin command thread's body (windows build): reads 256-byte blocks until end of input or an error and
// carries out each complete line's command.
#include <windows.h>

#include "feeder/program/control_command.h"

namespace olvo::feeder {

void read_commands(HANDLE input, CommandState& state);

}  // namespace olvo::feeder
