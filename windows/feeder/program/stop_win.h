#pragma once
// The console control handler (windows build).
#include "feeder/program/stop.h"

namespace olvo::feeder {

// The console control handler. It sets the stop flag and keeps the process alive; on a console close,
// log-off or shut-down, where the system ends the process as soon as the handler returns, it first waits a few
// seconds for the main thread to say goodbye to the phone and print its summary (main_finished).
int __stdcall on_console_ctrl(unsigned long control_type);
void register_console_ctrl();
// Called by the main thread when it has nothing left to say; releases a waiting control handler.
void main_finished();

}  // namespace olvo::feeder
