#pragma once
// The window side of the link between olvo-helper and olvo-app, compiled into both programs.
//
// A link message is WM_COPYDATA sent to the peer's window: wParam is the sender's own window, dwData a
// CopyDataKind, the text UTF-16 without a terminating null (cbData = 2 x units, at most kMaxLinkTextBytes,
// lpData null only for an empty text). The receiver returns 1 when it took the message, 0 when it refused it.
//
// Rules for a window procedure that serves the link:
// - A WM_COPYDATA handler copies the text (read_copy_data), queues what it must do and returns; it never
//   sends a link message itself. The data belongs to the sender and is gone after the handler returns.
// - send_copy_data serves messages sent to the calling thread while it waits (SMTO_NORMAL), so the peer's
//   WM_COPYDATA can arrive in the middle of one's own send: two programs that send to each other at the
//   same moment both get through instead of both waiting out the time-out. The handler must therefore cope
//   with being entered from inside a send (which the first rule gives).
#include <windows.h>

#include <string>
#include <string_view>

#include "helper/link/app_link.h"

namespace olvo {

// Whether the window's process runs `file_name` (e.g. L"olvo-app.exe") from this program's own folder; the
// paths are compared ordinally with case ignored. False for a null window, a process that cannot be opened
// or whose image path cannot be read.
bool is_sibling_process_window(HWND window, std::wstring_view file_name);

// True when `message` is not null, carries `code` and meets the size rules; the text is then copied into
// `text`. On false `text` is left as it was.
bool read_copy_data(const COPYDATASTRUCT* message, CopyDataKind code, std::wstring& text);

// Sends the text to `target` with `sender` as wParam and waits at most kLinkSendTimeoutMs (a hung target
// returns at once). True only when the call succeeded and the receiver returned exactly 1; false without
// sending for a text longer than kMaxLinkTextUnits.
bool send_copy_data(HWND sender, HWND target, CopyDataKind code, std::wstring_view text);

// The string table entry `id` of `instance` in the thread's UI language (as LoadStringW picks it); empty
// when there is none.
std::wstring load_string(HINSTANCE instance, UINT id);

}  // namespace olvo
