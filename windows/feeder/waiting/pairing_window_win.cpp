#include "feeder/waiting/pairing_window.h"

#include <fmt/format.h>

#include "feeder/base/output_sink.h"
#include "feeder/waiting/pairing_window_code.h"

namespace olvo::feeder {
namespace {

constexpr wchar_t kClassName[] = L"OlvoPairingCode";
constexpr wchar_t kTitle[] = L"Olvo: pair an iPhone";
// Overlapped with caption, system menu and minimize box: no sizing border, no maximize box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(kStyle == 0x00CA0000);

}  // namespace

std::unique_ptr<PairingWindow> PairingWindow::show(std::string_view uri, std::wstring caption) {
  auto code = encode_pairing_code(uri);
  if (!code) return nullptr;
  return std::make_unique<PairingWindow>(code->size, std::move(code->modules), std::move(caption));
}

PairingWindow::PairingWindow(std::int32_t size, std::vector<bool> modules, std::wstring caption)
    : size_(size), modules_(std::move(modules)), caption_(std::move(caption)) {
  thread_ = std::thread([this] {
    // Nothing may leave the thread: the window is shown for convenience and its loss must not end the run.
    try {
      thread_main();
    } catch (...) {
    }
  });
}

PairingWindow::~PairingWindow() {
  close();
}

void PairingWindow::close() {
  stop_.store(true);
  if (HWND window = window_.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void PairingWindow::thread_main() {
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const HINSTANCE module = GetModuleHandleW(nullptr);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &PairingWindow::window_proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  // May fail because an earlier window of this process registered it; creation reports what matters.
  RegisterClassExW(&wc);

  const UINT dpi = GetDpiForSystem();
  const auto client = pairing_client_size(size_, dpi);
  RECT rect{0, 0, client.width, client.height};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);

  HWND window =
      CreateWindowExW(0, kClassName, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, rect.right - rect.left,
                      rect.bottom - rect.top, nullptr, nullptr, module, this);
  if (!window) {
    standard_error().write(fmt::format("cannot open the pairing window: error {}\n", GetLastError()));
    return;
  }
  window_.exchange(window);
  // The object may have been destroyed while the window was being created: close() then found no window to
  // post to, so the thread must not wait for a WM_CLOSE that never comes.
  if (stop_.load()) {
    DestroyWindow(window);
  } else {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  window_.exchange(nullptr);
}

LRESULT CALLBACK PairingWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint(window, reinterpret_cast<const PairingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void PairingWindow::paint(HWND window, const PairingWindow* self) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  if (self && self->size_ >= 1) {
    const std::int32_t size = self->size_;
    // The DPI of the monitor the window is on now: the window keeps its pixels when it moves, so the caption
    // band and the font follow the DPI and the modules take what is left.
    const UINT dpi = GetDpiForWindow(window);
    const auto layout = pairing_paint_layout(size, client.right, client.bottom, dpi);
    const int m = layout.module;
    const auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    for (std::int32_t r = 0; r < size; ++r) {
      for (std::int32_t c = 0; c < size; ++c) {
        if (!self->modules_[static_cast<std::size_t>(r) * static_cast<std::size_t>(size) +
                            static_cast<std::size_t>(c)]) {
          continue;
        }
        const RECT cell{layout.left + c * m, layout.top + r * m, layout.left + (c + 1) * m,
                        layout.top + (r + 1) * m};
        FillRect(dc, &cell, black);
      }
    }

    RECT caption{0, layout.caption_top, client.right, client.bottom};
    HFONT font = CreateFontW(-layout.font_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, self->caption_.c_str(), -1, &caption, DT_CENTER | DT_WORDBREAK);
    if (font) {
      SelectObject(dc, previous);
      DeleteObject(font);
    }
  }
  EndPaint(window, &ps);
}

}  // namespace olvo::feeder
