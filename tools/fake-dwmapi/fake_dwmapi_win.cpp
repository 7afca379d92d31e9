// The stand-in dwmapi.dll: each call becomes a line of "dwmapi.calls" beside this library,
//   extend LEFT RIGHT TOP BOTTOM     DwmExtendFrameIntoClientArea's margins
//   set ATTRIBUTE VALUE             DwmSetWindowAttribute, the value read as a DWORD (or "size N" otherwise)
// and succeeds.
#include <windows.h>
// After windows.h, which it needs.
#include <uxtheme.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shared/thread_annotations.h"

namespace {

olvo::Mutex g_lock;  // keeps the lines of two threads whole

std::wstring calls_path() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&calls_path), &self);
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L"\\/") + 1) + L"dwmapi.calls";
}

void write_line(const std::string& line) {
  const olvo::MutexLock guard(g_lock);
  if (FILE* f = _wfopen(calls_path().c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND, const MARGINS* margins) {
  if (margins == nullptr) return E_INVALIDARG;
  write_line("extend " + std::to_string(margins->cxLeftWidth) + " " + std::to_string(margins->cxRightWidth) +
             " " + std::to_string(margins->cyTopHeight) + " " + std::to_string(margins->cyBottomHeight));
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  if (value == nullptr) return E_INVALIDARG;
  std::string text = "set " + std::to_string(attribute) + " ";
  if (size == sizeof(DWORD)) {
    DWORD number = 0;
    memcpy(&number, value, sizeof number);
    text += std::to_string(number);
  } else {
    text += "size " + std::to_string(size);
  }
  write_line(text);
  return S_OK;
}

}  // extern "C"
