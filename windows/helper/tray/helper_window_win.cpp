/*
 * Turns the messages of one hidden window into calls on the supervisor, the app link and the tray
 * icon. create() makes the window first, because the supervisor's ports need its handle, and
 * starts the feeder last. After that work arrives through window_proc, which finds the object in
 * the window's user data and passes the message to handle_message. App requests come in as
 * WM_COPYDATA, and their replies go out through the link, either at once or after a later turn of
 * the message loop. quit() stops the feeder before it destroys the window, which ends the loop.
 */
#include "helper/tray/helper_window_win.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "helper/link/app_link_win.h"
#include "helper/link/exe_directory.h"
#include "helper/supervisor/supervisor_ports_win.h"
#include "helper/tray/tray.h"
#include "shared/unique_handle.h"
#include "shared/unique_resource.h"

namespace olvo::helper {
namespace {

// Tells UniqueResource which handle counts as none and how to free one, so that show_tray_menu
// frees its menu on every return.
struct MenuTraits {
  using value_type = HMENU;
  static HMENU empty() { return nullptr; }
  static bool is_empty(HMENU menu) { return menu == nullptr; }
  static void release(HMENU menu) noexcept { DestroyMenu(menu); }
};
using UniqueMenu = UniqueResource<MenuTraits>;

HWND to_hwnd(AppWindow window) {
  return reinterpret_cast<HWND>(window);
}
AppWindow to_app_window(HWND window) {
  return reinterpret_cast<AppWindow>(window);
}

void copy_tip(NOTIFYICONDATAW& data, const std::wstring& text) {
  // One unit is kept for the terminator: szTip holds 128, so a text of 200 units is cut to 127.
  const std::size_t units = std::min(text.size(), std::size(data.szTip) - 1);
  text.copy(data.szTip, units);
  data.szTip[units] = L'\0';
}

// {"event": name, "data": data} as text.
std::wstring app_event_text(std::wstring_view name, const json::JsonObject& data) {
  json::JsonObject event;
  event.SetNamedValue(L"event", json::JsonValue::CreateStringValue(name));
  event.SetNamedValue(L"data", data);
  return event.Stringify();
}

// The request server with the helper's slots, served by the supervisor; the autostart slots and the
// forwarding slot stay empty in the helper.
std::unique_ptr<AppServer> make_request_server(FeederSupervisor& supervisor) {
  // The slots hold the supervisor by reference, so it must outlive the server made here.
  AppServer::Handlers slots;
  slots.app_state = [&supervisor] { return supervisor.state_json(true); };
  slots.pairing_start = [&supervisor] { supervisor.begin_pairing(); };
  slots.pairing_cancel = [&supervisor] { supervisor.cancel_pairing(); };
  slots.phones_list = [&supervisor] { return supervisor.phones_json(); };
  slots.phones_remove = [&supervisor](const std::wstring& pin) { return supervisor.remove_phone(pin); };
  slots.phone_set = [&supervisor](std::uint16_t setting, std::uint16_t option) {
    return supervisor.set_setting(setting, option);
  };
  slots.preview_set = [&supervisor](bool on) { return supervisor.set_preview(on); };
  return std::make_unique<AppServer>(L"0.1", std::move(slots));
}

}  // namespace

std::wstring tray_text(HINSTANCE instance, int id) {
  return tray_tooltip(load_string(instance, static_cast<UINT>(kStringTooltip)),
                      load_string(instance, static_cast<UINT>(id)));
}

bool HelperWindow::LinkPorts::is_window(AppWindow window) {
  return IsWindow(to_hwnd(window)) != 0;
}
// helper_ is a reference to the window's hwnd_, so ports built before the window exists use its
// handle once it is there.
bool HelperWindow::LinkPorts::deliver(AppWindow window, std::wstring_view text) {
  return send_copy_data(helper_, to_hwnd(window), CopyDataKind::to_app, text);
}
bool HelperWindow::LinkPorts::post_flush() {
  return PostMessageW(helper_, kFlushOutboxMessage, 0, 0) != 0;
}
bool HelperWindow::LinkPorts::post_requests() {
  return PostMessageW(helper_, kRunRequestsMessage, 0, 0) != 0;
}
void HelperWindow::LinkPorts::close_window(AppWindow window) {
  // Posted, not sent, so an app window that hangs cannot hold up the helper.
  PostMessageW(to_hwnd(window), WM_CLOSE, 0, 0);
}

HelperWindow::HelperWindow(HINSTANCE instance) : instance_(instance) {}

HelperWindow::~HelperWindow() {
  // After a normal quit WM_NCDESTROY has already set hwnd_ to null, and nothing is left to do
  // here.
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    // The loop ended without the window's own end: it goes now, without reaching this object any more.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    Shell_NotifyIconW(NIM_DELETE, &tray_);
    DestroyWindow(hwnd_);
  }
}

bool HelperWindow::create() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = &HelperWindow::window_proc;
  cls.hInstance = instance_;
  cls.lpszClassName = kHelperWindowClass;
  if (RegisterClassExW(&cls) == 0) return false;
  // Hidden, but not message-only: app windows find it with FindWindowW.
  if (CreateWindowExW(WS_EX_TOOLWINDOW, kHelperWindowClass, L"Olvo", 0, 0, 0, 0, 0, nullptr, nullptr,
                      instance_, this) == nullptr) {
    return false;
  }
  // The taskbar broadcasts this message when it is created anew, for instance after Explorer
  // restarts, and icons must then be added again.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  // supervisor_ is still null here. The handlers read the member when they are called, not when
  // they are made.
  AppLinkHandlers handlers;
  handlers.subscription_state = [this] { return app_event_text(L"state", supervisor_->state_json(true)); };
  handlers.subscription_phones = [this] { return app_event_text(L"phones", supervisor_->phones_json()); };
  handlers.request = [this](AppWindow sender, std::wstring_view text) { return take_request(sender, text); };
  handlers.no_subscribers = [this] { supervisor_->set_preview(false); };
  link_ = std::make_unique<AppLinkServer>(link_ports_, std::move(handlers));

  supervisor_ = std::make_unique<FeederSupervisor>(
      window_supervisor_ports(hwnd_), [this](const std::wstring& text) { post_to_app(nullptr, text); },
      [this](const std::wstring& word) { set_tray_status(word); });
  server_ = make_request_server(*supervisor_);

  // The icon comes before the feeder, since a status change can only modify an icon that has been
  // added.
  add_tray_icon();
  supervisor_->start_feeder();
  return true;
}

LRESULT CALLBACK HelperWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The `this` given to CreateWindowExW arrives here. hwnd_ must be set before handle_message
  // runs, because that passes WM_NCCREATE on to DefWindowProcW with hwnd_, and a zero result would
  // make the creation fail.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<HelperWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<HelperWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Covers messages that come before WM_NCCREATE and those after the user data has been cleared.
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    return self->handle_message(message, wparam, lparam);
  } catch (const std::exception&) {
    // Nothing may leave the window procedure; what failed (a text that could not be allocated) is lost.
    return 0;
  }
}

LRESULT HelperWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  // The number is known only at run time, so it cannot be a case label. Without the test for 0, a
  // failed registration would match WM_NULL.
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    add_tray_icon();
    return 0;
  }
  switch (message) {
    case kFeederOutputMessage:
      // The window exists before the supervisor and the link do, so the handlers check for null.
      if (supervisor_) supervisor_->on_feeder_output();
      return 0;
    case kTrayCallbackMessage: {
      // Under icon version 4 the event is in the low word of lparam and the position in wparam:
      // 0x00640032 means x 50, y 100.
      const TrayAction action = tray_event_action(LOWORD(lparam));
      if (action == TrayAction::menu) {
        const TrayPoint anchor = tray_anchor(static_cast<std::uint64_t>(wparam));
        show_tray_menu(anchor.x, anchor.y);
      } else if (action == TrayAction::open) {
        open_app();
      }
      return 0;
    }
    case kFlushOutboxMessage:
      flush_outbox();
      return 0;
    case kRunRequestsMessage:
      if (link_) link_->run_requests();
      return 0;
    case WM_TIMER:
      if (wparam == kRestartTimerId && supervisor_) supervisor_->on_restart_timer();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // This is the window's last message. Clearing both links keeps window_proc from reaching the
      // object and the destructor from destroying the window twice.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return 0;
    case WM_CLOSE:
      // DefWindowProcW would destroy the window right away; quit() stops the feeder first.
      quit();
      return 0;
    case WM_COPYDATA:
      return on_copy_data(reinterpret_cast<HWND>(wparam), reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void HelperWindow::add_tray_icon() {
  tray_ = NOTIFYICONDATAW{};
  tray_.cbSize = sizeof tray_;
  tray_.hWnd = hwnd_;
  tray_.uID = kTrayIconId;
  tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  tray_.uCallbackMessage = kTrayCallbackMessage;
  // LR_SHARED leaves the icon to the system, so adding it again leaks nothing and it must not be
  // destroyed here.
  tray_.hIcon =
      static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  copy_tip(tray_, tray_text(instance_, kStringStarting));
  Shell_NotifyIconW(NIM_ADD, &tray_);
  tray_.uVersion = NOTIFYICON_VERSION_4;
  // The version can be set only on an icon that exists, so this follows NIM_ADD. Version 4 hides
  // the standard tooltip unless NIF_SHOWTIP is given.
  Shell_NotifyIconW(NIM_SETVERSION, &tray_);
  // Replaces the starting text at once, which matters when the icon is added again while the
  // feeder has long been running.
  if (supervisor_) set_tray_status(supervisor_->status_word());
}

void HelperWindow::set_tray_status(const std::wstring& word) {
  if (quitting_) return;
  copy_tip(tray_, tray_text(instance_, tray_status_string(word)));
  // Only the tooltip is marked as valid, so the icon and its callback message stay as they are.
  tray_.uFlags = NIF_TIP | NIF_SHOWTIP;
  Shell_NotifyIconW(NIM_MODIFY, &tray_);
}

void HelperWindow::show_tray_menu(int x, int y) {
  const UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  const std::wstring open = load_string(instance_, kStringOpen);
  const std::wstring quit_text = load_string(instance_, kStringQuit);
  AppendMenuW(menu.get(), MF_STRING, kMenuOpen, open.c_str());
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, kMenuQuit, quit_text.c_str());
  SetMenuDefaultItem(menu.get(), kMenuOpen, FALSE);
  // Without it the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(hwnd_);
  // Returns the chosen id, or 0 when the menu is dismissed, and sends no WM_COMMAND. Other
  // messages are still dispatched while it is open.
  const BOOL command =
      TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, hwnd_, nullptr);
  const TrayAction action = tray_menu_action(static_cast<std::uint32_t>(command));
  if (action == TrayAction::open) {
    open_app();
  } else if (action == TrayAction::quit) {
    quit();
  }
}

void HelperWindow::open_app() {
  if (quitting_) return;
  const HWND app = FindWindowW(kAppWindowClass, nullptr);
  // The class name alone is not enough: a window that fails the program check is ignored and the
  // app is started instead.
  if (app != nullptr && is_sibling_process_window(app, kAppProgram)) {
    ShowWindow(app, IsIconic(app) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(app);
    return;
  }
  const std::wstring folder = exe_directory();
  const std::wstring path = folder + L"\\" + kAppProgram;
  // The quotes keep a folder with spaces in one argument. The string is not const because
  // CreateProcessW may write to its buffer.
  std::wstring command_line = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                     &startup, &info)) {
    // Both handles are closed at the end of this block; the app runs on without them.
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
  }
}

void HelperWindow::quit() {
  // A second close (the menu's choice after a WM_CLOSE that came while it was open) finds nothing to do.
  if (quitting_) return;
  // Set before anything is stopped, so that status changes during the shutdown leave the tray
  // alone and new app messages are refused.
  quitting_ = true;
  if (link_) link_->close_subscribers();
  if (supervisor_) supervisor_->stop();
  Shell_NotifyIconW(NIM_DELETE, &tray_);
  // WM_DESTROY and WM_NCDESTROY are handled inside this call, so hwnd_ is null when it returns.
  DestroyWindow(hwnd_);
}

LRESULT HelperWindow::on_copy_data(HWND sender, const COPYDATASTRUCT* message) {
  // Only olvo-app from the helper's own folder is served.
  if (!link_ || quitting_ || !is_sibling_process_window(sender, kAppProgram)) return 0;
  if (message == nullptr) return 0;
  std::wstring text;
  if (read_copy_data(message, CopyDataKind::subscribe, text)) {
    return link_->subscribe(to_app_window(sender)) ? 1 : 0;
  }
  if (read_copy_data(message, CopyDataKind::request, text)) {
    // The 1 says only that the request was accepted; its reply travels separately as a text to the
    // sender.
    return link_->accept_request(to_app_window(sender), std::move(text)) ? 1 : 0;
  }
  return 0;
}

void HelperWindow::post_to_app(HWND target, std::wstring text) {
  if (link_) link_->post_to_app(to_app_window(target), std::move(text));
}

void HelperWindow::flush_outbox() {
  if (link_) link_->flush_outbox();
}

void HelperWindow::send_to_subscriber(HWND window, const std::wstring& text) {
  if (link_) link_->send_to_subscriber(to_app_window(window), text);
}

AppLinkHandlers::Later HelperWindow::take_request(AppWindow sender, std::wstring_view text) {
  if (!server_) return {};
  AppServer::Answer answer = server_->accept(text);
  if (answer.reply) link_->post_to_app(sender, std::move(*answer.reply));
  if (!answer.later) return {};
  // The returned work runs on kRunRequestsMessage. It owns the pending request, since `text` is
  // only a view that may be gone by then.
  return [this, sender, pending = std::move(*answer.later)] {
    std::optional<std::wstring> reply = server_->finish(pending);
    if (reply) link_->post_to_app(sender, std::move(*reply));
  };
}

}  // namespace olvo::helper
