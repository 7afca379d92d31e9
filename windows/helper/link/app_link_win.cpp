/*
 * Wraps the Win32 calls of the link: finding out which program owns a window, unpacking and
 * sending WM_COPYDATA texts, and reading string resources. Every function reports failure through
 * its return value, false or an empty string.
 */
#include "helper/link/app_link_win.h"

#include <optional>

#include "shared/unique_handle.h"

namespace olvo {

bool is_sibling_process_window(HWND window, std::wstring_view file_name) {
  if (window == nullptr) return false;
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  // The id stays 0 when the handle names no existing window.
  if (process_id == 0) return false;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;

  wchar_t image[kLinkPathChars];
  // In: the buffer's capacity. Out: the length of the path without its null.
  DWORD image_chars = kLinkPathChars;
  if (!QueryFullProcessImageNameW(process.get(), 0, image, &image_chars)) return false;
  wchar_t own[kLinkPathChars];
  // A path too long for the buffer comes back cut, with own_chars equal to kLinkPathChars;
  // sibling_image_path gives nothing for that length, so the check ends in false.
  const DWORD own_chars = GetModuleFileNameW(nullptr, own, kLinkPathChars);
  if (own_chars == 0) return false;
  const std::optional<std::wstring> expected =
      sibling_image_path(std::wstring_view(own, own_chars), file_name);
  if (!expected) return false;
  return CompareStringOrdinal(image, static_cast<int>(image_chars), expected->data(),
                              static_cast<int>(expected->size()), TRUE) == CSTR_EQUAL;
}

bool read_copy_data(const COPYDATASTRUCT* message, CopyDataKind code, std::wstring& text) {
  if (message == nullptr || message->dwData != static_cast<ULONG_PTR>(code)) return false;
  if (!copy_data_fits(message->cbData, message->lpData != nullptr)) return false;
  // The size check must come first: it guarantees an even count and a pointer for any bytes. 16
  // bytes give 8 units.
  text.assign(static_cast<const wchar_t*>(message->lpData), message->cbData / 2);
  return true;
}

bool send_copy_data(HWND sender, HWND target, CopyDataKind code, std::wstring_view text) {
  if (text.size() > kMaxLinkTextUnits) return false;
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(code);
  data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(text.data());
  // Stays different from 1 when the call fails, so only a receiver's own answer can count as
  // delivery.
  DWORD_PTR result = 0;
  // Not SMTO_BLOCK: while this thread waits it serves what the peer sends it, so two sends that cross are
  // both delivered.
  const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                           reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                           kLinkSendTimeoutMs, &result);
  return sent != 0 && result == 1;
}

std::wstring load_string(HINSTANCE instance, UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0 the call hands out a pointer into the resource itself.
  const int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length < 1 || text == nullptr) return {};
  return std::wstring(text, static_cast<std::size_t>(length));
}

}  // namespace olvo
