#include "app/helper_link_win.h"

#include "helper/link/app_link_win.h"
#include "helper/link/exe_directory.h"
#include "shared/unique_handle.h"

namespace olvo::app {

LinkWindow HelperLinkPortsWin::find_helper() {
  return FindWindowW(L"OlvoHelperWindow", nullptr);
}

bool HelperLinkPortsWin::is_sibling_helper(LinkWindow window) {
  return olvo::is_sibling_process_window(static_cast<HWND>(window), L"olvo-helper.exe");
}

bool HelperLinkPortsWin::is_window(LinkWindow window) {
  return IsWindow(static_cast<HWND>(window)) != FALSE;
}

bool HelperLinkPortsWin::send(LinkWindow helper, CopyDataKind code, std::wstring_view text) {
  return olvo::send_copy_data(window_, static_cast<HWND>(helper), code, text);
}

void HelperLinkPortsWin::set_timer(std::uint32_t period_ms) {
  SetTimer(window_, timer_id_, period_ms, nullptr);
}

std::uint64_t HelperLinkPortsWin::now_ms() {
  return GetTickCount64();
}

void HelperLinkPortsWin::launch_helper() {
  const std::wstring dir = exe_directory();
  if (dir.empty()) return;
  const std::wstring path = dir + L"\\olvo-helper.exe";
  std::wstring command = L"\"" + path + L"\"";
  // Out of any job olvo-app runs in (a terminal's or an installer's), so that the helper outlives it; where
  // breaking away is not allowed, a plain start.
  for (const DWORD flags : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), DWORD{0}}) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr, dir.c_str(),
                       &startup, &process)) {
      const UniqueHandle process_handle(process.hProcess);
      const UniqueHandle thread_handle(process.hThread);
      return;
    }
  }
}

}  // namespace olvo::app
