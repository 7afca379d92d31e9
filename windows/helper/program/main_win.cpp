// olvo-helper: the tray helper. A normal start takes no arguments and runs until "Quit"; "--autostart on" and
// "--autostart off" write or delete the log-on value and exit at once.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>

#include <exception>
#include <memory>

#include "helper/link/autostart.h"
#include "helper/program/helper_command_line.h"
#include "helper/tray/helper_window_win.h"
#include "shared/unique_handle.h"

namespace {

int run(HINSTANCE instance, const wchar_t* command_line) {
  using olvo::helper::HelperStart;
  switch (olvo::helper::parse_helper_command_line(command_line == nullptr ? L"" : command_line)) {
    case HelperStart::autostart_on:
      return olvo::set_autostart(true).ok() ? olvo::helper::kExitOk : olvo::helper::kExitFailure;
    case HelperStart::autostart_off:
      return olvo::set_autostart(false).ok() ? olvo::helper::kExitOk : olvo::helper::kExitFailure;
    case HelperStart::usage:
      return olvo::helper::kExitUsage;
    case HelperStart::run:
      break;
  }

  // One helper per user session. Its existence alone marks a running helper; when it cannot be made at all,
  // the helper runs without it.
  olvo::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"Local\\OlvoHelper"));
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) return olvo::helper::kExitOk;

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return olvo::helper::kExitFailure;

  int code = olvo::helper::kExitFailure;
  {
    auto window = std::make_unique<olvo::helper::HelperWindow>(instance);
    if (window->create()) {
      MSG msg{};
      int got = 0;
      while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      code = got == 0 ? static_cast<int>(msg.wParam) : olvo::helper::kExitFailure;
    }
    // Ends the feeder, if one still runs, through its job.
    window.reset();
  }
  CoUninitialize();
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  try {
    return run(instance, command_line);
  } catch (const std::exception&) {
    return olvo::helper::kExitFailure;
  }
}
