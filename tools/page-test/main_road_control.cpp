// The browser road's hands inside Wine: what the test does to the programs and the current user's registry
// that only a Windows program can do.
//   close CLASS MS          posts WM_CLOSE to the top window of CLASS and waits up to MS ms for its process
//   to
//                           end (exit 0 ended, 1 still running, 2 no such window)
//   end PATH...             ends every process whose program file is one of PATH (exit 0 some ended, 2 none),
//                           as a crash would: without the program's own way out
//   reg-list SUBKEY         prints each REG_SZ value of HKCU\SUBKEY as "NAME<tab>DATA" in UTF-8
//   reg-get SUBKEY NAME     prints the REG_SZ value NAME of HKCU\SUBKEY in UTF-8 (exit 2 when it is absent)
//   reg-set SUBKEY NAME DATA
//   reg-delete SUBKEY [NAME]  the value, or without NAME the whole key (a missing one counts as deleted)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>
#include <string_view>
#include <vector>

#include "shared/pairing/paired_phones_win.h"
#include "shared/text.h"
#include "shared/unique_handle.h"
#include "shared/unique_key_win.h"

namespace {

constexpr int kUsage = 64;

int close_window(const wchar_t* window_class, const wchar_t* milliseconds) {
  const HWND window = FindWindowW(window_class, nullptr);
  if (window == nullptr) return 2;
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  const olvo::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (!process) return 1;
  const DWORD wait = WaitForSingleObject(process.get(), static_cast<DWORD>(_wtoi(milliseconds)));
  return wait == WAIT_OBJECT_0 ? 0 : 1;
}

int end_processes(const std::vector<std::wstring>& paths) {
  const olvo::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 1;
  int ended = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    const olvo::UniqueHandle process(OpenProcess(
        PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (!process) continue;
    wchar_t image[MAX_PATH] = {};
    DWORD units = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &units)) continue;
    for (const std::wstring& path : paths) {
      if (_wcsicmp(image, path.c_str()) != 0) continue;
      TerminateProcess(process.get(), 9);
      WaitForSingleObject(process.get(), 10000);
      ++ended;
    }
  }
  return ended > 0 ? 0 : 2;
}

void print(const std::wstring& line) {
  const std::string text = olvo::to_utf8(line) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int list_values(const wchar_t* subkey) {
  olvo::UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    wchar_t data[1024] = {};
    DWORD name_units = 256;
    DWORD data_bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key.get(), index, name, &name_units, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &data_bytes);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status == ERROR_SUCCESS && type == REG_SZ) print(std::wstring(name) + L"\t" + data);
  }
}

int print_value(const wchar_t* subkey, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return 2;
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return 2;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  print(value);
  return 0;
}

int set_value(const wchar_t* subkey, const wchar_t* name, std::wstring_view data) {
  const std::wstring text(data);
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, subkey, name, REG_SZ, text.c_str(), bytes) == ERROR_SUCCESS ? 0
                                                                                                        : 1;
}

int delete_entry(const wchar_t* subkey, const wchar_t* name) {
  const LSTATUS status = name != nullptr ? RegDeleteKeyValueW(HKEY_CURRENT_USER, subkey, name)
                                         : RegDeleteTreeW(HKEY_CURRENT_USER, subkey);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view verb = argc > 1 ? argv[1] : L"";
  if (verb == L"close" && argc == 4) return close_window(argv[2], argv[3]);
  if (verb == L"end" && argc >= 3) return end_processes(std::vector<std::wstring>(argv + 2, argv + argc));
  if (verb == L"reg-list" && argc == 3) return list_values(argv[2]);
  if (verb == L"reg-get" && argc == 4) return print_value(argv[2], argv[3]);
  if (verb == L"reg-set" && argc == 5) return set_value(argv[2], argv[3], argv[4]);
  if (verb == L"reg-delete" && (argc == 3 || argc == 4))
    return delete_entry(argv[2], argc == 4 ? argv[3] : nullptr);
  const std::string_view usage =
      "usage: olvo-road-control close CLASS MS | end PATH... | reg-list SUBKEY | reg-get SUBKEY NAME | "
      "reg-set SUBKEY NAME DATA | "
      "reg-delete SUBKEY [NAME]\n";
  DWORD written = 0;
  const bool help = verb == L"--help";
  WriteFile(GetStdHandle(help ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), usage.data(),
            static_cast<DWORD>(usage.size()), &written, nullptr);
  return help ? 0 : kUsage;
}
