#pragma once
// Test support for the tests that start olvo-app.exe as a process: polling with a bound, the started program,
// and its message box.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "shared/unique_handle.h"

namespace olvo::app::testing {

// Polls `done` every 10 ms until it holds or `bound_ms` have passed.
inline bool wait_until(const std::function<bool()>& done, DWORD bound_ms = 15000) {
  const ULONGLONG give_up = GetTickCount64() + bound_ms;
  while (!done()) {
    if (GetTickCount64() > give_up) return false;
    Sleep(10);
  }
  return true;
}

// A program started with `folder` as its current folder; empty when it could not be started.
struct App {
  UniqueHandle process;
  DWORD id = 0;

  static App start(const std::wstring& exe, const std::wstring& folder) {
    App app;
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &info)) {
      app.process.reset(info.hProcess);
      CloseHandle(info.hThread);
      app.id = info.dwProcessId;
    }
    return app;
  }
  std::optional<DWORD> wait_exit(DWORD bound_ms = 15000) const {
    if (WaitForSingleObject(process.get(), bound_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
  void end() const {
    if (WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) TerminateProcess(process.get(), 99);
  }
};

// The message box of the process, if one is open.
inline HWND message_box_of(DWORD process) {
  struct Found {
    DWORD process = 0;
    HWND dialog = nullptr;
  } found{process, nullptr};
  EnumWindows(
      [](HWND window, LPARAM lparam) -> BOOL {
        auto* f = reinterpret_cast<Found*>(lparam);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == f->process && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
          f->dialog = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.dialog;
}

}  // namespace olvo::app::testing
