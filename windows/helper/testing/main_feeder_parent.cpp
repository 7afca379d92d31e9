// A test peer that holds a feeder as the helper does: it starts FeederProcess (the stand-in feeder beside
// it), copies the feeder's output lines to its own stdout and runs until it is ended from outside. Its test
// ends it abruptly to show that the feeder does not outlive it.

#include <windows.h>

#include "helper/supervisor/feeder_process_win.h"
#include "shared/text.h"

int wmain() {
  constexpr UINT kOutputMessage = WM_APP + 1;
  const HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  auto feeder = olvo::helper::FeederProcess::start(L"--tls", window, kOutputMessage);
  if (window == nullptr || !feeder) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message != kOutputMessage) continue;
    for (const std::wstring& line : feeder.value()->take_output().lines) {
      const std::string bytes = olvo::to_utf8(line) + "\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr);
    }
  }
  return 0;
}
