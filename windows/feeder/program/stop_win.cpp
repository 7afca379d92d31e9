#include <windows.h>

#include "feeder/program/stop_win.h"

namespace olvo::feeder {
namespace {

// Below the five seconds after which the system ends a process that is closing its console.
constexpr DWORD kGoodbyeWaitMs = 4000;

HANDLE finished_event() {
  // Manual reset: once the main thread is done every later control event goes through at once.
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

int __stdcall on_console_ctrl(unsigned long control_type) {
  stop_flag.exchange(true);
  if (control_type == CTRL_CLOSE_EVENT || control_type == CTRL_LOGOFF_EVENT ||
      control_type == CTRL_SHUTDOWN_EVENT) {
    if (const HANDLE event = finished_event()) WaitForSingleObject(event, kGoodbyeWaitMs);
  }
  return TRUE;
}

void register_console_ctrl() {
  finished_event();  // made before any control event can ask for it
  SetConsoleCtrlHandler(on_console_ctrl, TRUE);
}

void main_finished() {
  if (const HANDLE event = finished_event()) SetEvent(event);
}

}  // namespace olvo::feeder
