#include "app/shell_window.h"

#include <dwmapi.h>

#include "app/shell_rules.h"
#include "helper/link/app_link_win.h"
#include "helper/link/app_server.h"
#include "helper/link/autostart.h"

namespace olvo::app {
namespace {

// Not in the toolchain's dwmapi.h.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmSystemBackdropType = 38;
constexpr DWORD kDwmBackdropTransientWindow = 3;

constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

bool is_dark_mode() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                                      nullptr, &value, &size);
  return dark_from_theme_value(status == ERROR_SUCCESS ? std::optional<std::uint32_t>(value) : std::nullopt);
}

bool is_autostart_enabled() {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS ||
      !is_readable_run_value_size(size)) {
    return false;
  }
  std::wstring stored(size / 2, L'\0');
  DWORD read = size;
  if (RegGetValueW(HKEY_CURRENT_USER, kAutostartKey, kAutostartValue, RRF_RT_REG_SZ, nullptr, stored.data(),
                   &read) != ERROR_SUCCESS) {
    return false;
  }
  return autostart_matches(stored, autostart_command(), equal_ignoring_case);
}

ShellWindow::ShellWindow(HINSTANCE instance, std::wstring version)
    : instance_(instance),
      version_(std::move(version)),
      preview_reader_(preview_section_, [] { return GetTickCount64(); }) {}

ShellWindow::~ShellWindow() = default;

bool ShellWindow::create(int show) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &ShellWindow::window_proc;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIconSm =
      static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) return false;

  dark_ = is_dark_mode();
  const WindowSize size = scaled_size(kInitialSize, GetDpiForSystem());
  const std::wstring title = load_string(instance_, kTitleString);
  if (CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      size.width, size.height, nullptr, nullptr, instance_, this) == nullptr) {
    return false;
  }
  apply_backdrop();
  apply_theme();
  ShowWindow(hwnd_, show);

  link_ports_ = std::make_unique<HelperLinkPortsWin>(hwnd_, kLinkTimer);
  helper_link_ = std::make_unique<HelperLink>(
      *link_ports_, [this](const std::wstring& text) { web_host_.post_json(text); });

  AppServer::Handlers handlers;
  handlers.app_autostart = [] { return is_autostart_enabled(); };
  handlers.app_set_autostart = [](bool on) { return set_autostart(on).ok(); };
  handlers.preview_set = [this](bool on) { return set_preview(on); };
  handlers.forward = [this](std::wstring_view text) { return helper_link_->send(text); };
  app_server_ = std::make_unique<AppServer>(version_, std::move(handlers));

  web_host_.start(
      hwnd_,
      [this](std::wstring_view text) {
        if (const std::optional<std::wstring> reply = app_server_->handle(text)) web_host_.post_json(*reply);
      },
      [this](long hr) { on_webview_failed(hr); });
  // A failure reported while starting closes the window from the message loop; the link is not begun.
  if (!failed_) helper_link_->start();
  return true;
}

LRESULT CALLBACK ShellWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<ShellWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT ShellWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  // No exception crosses the window procedure into the system's dispatch.
  try {
    return dispatch(message, wparam, lparam);
  } catch (...) {
    return message == WM_COPYDATA ? 0 : DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

LRESULT ShellWindow::dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COPYDATA: {
      if (!helper_link_) return 0;
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      std::wstring text;
      std::optional<std::wstring> accepted;
      if (read_copy_data(data, CopyDataKind::to_app, text)) accepted = std::move(text);
      return helper_link_->on_copy_data(reinterpret_cast<HWND>(wparam), accepted) ? 1 : 0;
    }
    case WM_TIMER:
      if (wparam == kLinkTimer && helper_link_) helper_link_->on_timer();
      if (wparam == kPreviewTimer) on_preview_timer();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const WindowSize minimum = scaled_size(kMinimumSize, GetDpiForWindow(hwnd_));
      info->ptMinTrackSize = {minimum.width, minimum.height};
      return 0;
    }
    case WM_DESTROY:
      KillTimer(hwnd_, kLinkTimer);
      KillTimer(hwnd_, kPreviewTimer);
      web_host_.close();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE: {
      RECT client{};
      GetClientRect(hwnd_, &client);
      web_host_.resize(client);
      web_host_.set_visible(wparam != SIZE_MINIMIZED);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd_, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      return 1;
    }
    case WM_SETTINGCHANGE:
      if (is_colour_set_change(reinterpret_cast<const wchar_t*>(lparam))) {
        dark_ = is_dark_mode();
        apply_theme();
      }
      return 0;
    case kShowFailure:
      show_failure(static_cast<long>(wparam));
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void ShellWindow::apply_backdrop() {
  const MARGINS margins{-1, -1, -1, -1};
  DwmExtendFrameIntoClientArea(hwnd_, &margins);
  const DWORD backdrop = kDwmBackdropTransientWindow;
  DwmSetWindowAttribute(hwnd_, kDwmSystemBackdropType, &backdrop, sizeof(backdrop));
}

void ShellWindow::apply_theme() {
  const BOOL dark = dark_ ? TRUE : FALSE;
  DwmSetWindowAttribute(hwnd_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void ShellWindow::on_webview_failed(long hr) {
  if (failed_) return;
  failed_ = true;
  // Called from inside create or a browser completion: the box and the window's end wait for the loop.
  if (!PostMessageW(hwnd_, kShowFailure, static_cast<WPARAM>(static_cast<unsigned long>(hr)), 0)) {
    DestroyWindow(hwnd_);
  }
}

void ShellWindow::show_failure(long hr) {
  KillTimer(hwnd_, kLinkTimer);
  KillTimer(hwnd_, kPreviewTimer);
  const std::wstring text =
      failure_text(static_cast<std::uint32_t>(hr), load_string(instance_, kRuntimeMissingString),
                   load_string(instance_, kOpenFailedString));
  const std::wstring title = load_string(instance_, kTitleString);
  MessageBoxW(hwnd_, text.c_str(), title.c_str(), MB_ICONERROR);
  DestroyWindow(hwnd_);
}

bool ShellWindow::set_preview(bool on) {
  if (!on) {
    KillTimer(hwnd_, kPreviewTimer);
    return false;
  }
  if (!web_host_.share_preview_buffers(kPreviewBufferSize)) return false;
  SetTimer(hwnd_, kPreviewTimer, kPreviewTimerMs, nullptr);
  return true;
}

void ShellWindow::on_preview_timer() {
  if (const std::optional<std::wstring> event =
          preview_tick(preview_slot_, web_host_.shared_buffer(preview_slot_), preview_reader_)) {
    web_host_.post_json(*event);
  }
}

}  // namespace olvo::app
