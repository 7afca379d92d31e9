#pragma once
// olvo::helper::HelperWindow: olvo-helper's one window, hidden, and the owner of everything the helper does:
// the feeder supervisor, the request server, the app link (subscribers, outbox, waiting requests) and the
// tray icon. App windows find it by its class "OlvoHelperWindow".
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helper/link/app_link_server.h"
#include "helper/link/app_server.h"
#include "helper/supervisor/feeder_supervisor.h"

namespace olvo::helper {

inline constexpr wchar_t kHelperWindowClass[] = L"OlvoHelperWindow";
inline constexpr wchar_t kAppWindowClass[] = L"OlvoAppWindow";
inline constexpr wchar_t kAppProgram[] = L"olvo-app.exe";

// Messages of the helper window besides the feeder's output (kFeederOutputMessage, WM_APP + 1) and the
// restart timer (kRestartTimerId).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 2;
inline constexpr UINT kFlushOutboxMessage = WM_APP + 3;
// The app windows' requests wait for the message loop: a request must not run inside the WM_COPYDATA that
// brought it, since some stop the feeder for up to a second and the app window gives up after half of one.
inline constexpr UINT kRunRequestsMessage = WM_APP + 4;
inline constexpr UINT kTrayIconId = 1;

// The tooltip for string `id`: string 103 with it in place of "{}", cut to the tooltip's size.
std::wstring tray_text(HINSTANCE instance, int id);

class HelperWindow {
 public:
  explicit HelperWindow(HINSTANCE instance);
  HelperWindow(const HelperWindow&) = delete;
  HelperWindow& operator=(const HelperWindow&) = delete;
  ~HelperWindow();

  // Registers the class, creates the window, makes the supervisor and the request server, adds the tray icon
  // and starts the feeder; false when the class or the window cannot be made.
  bool create();

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  void add_tray_icon();
  void set_tray_status(const std::wstring& word);
  void show_tray_menu(int x, int y);
  void open_app();
  void quit();

  // The app link: WM_COPYDATA from an app window (1 accepted, 0 refused), a text to one app window or to
  // every subscriber (null), and the loop's delivery of the queue.
  LRESULT on_copy_data(HWND sender, const COPYDATASTRUCT* message);
  void post_to_app(HWND target, std::wstring text);
  void flush_outbox();
  void send_to_subscriber(HWND window, const std::wstring& text);

  HWND hwnd() const { return hwnd_; }

 private:
  class LinkPorts : public AppLinkPorts {
   public:
    explicit LinkPorts(const HWND& helper) : helper_(helper) {}
    bool is_window(AppWindow window) override;
    bool deliver(AppWindow window, std::wstring_view text) override;
    bool post_flush() override;
    bool post_requests() override;
    void close_window(AppWindow window) override;

   private:
    const HWND& helper_;
  };

  // A request inside WM_COPYDATA: a quick one is answered through the outbox at once; one that stops the
  // feeder leaves its work for the message loop.
  AppLinkHandlers::Later take_request(AppWindow sender, std::wstring_view text);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  NOTIFYICONDATAW tray_{};
  bool quitting_ = false;
  LinkPorts link_ports_{hwnd_};
  // Destroyed in this order: the app link (outbox and subscribers), the request server, the supervisor.
  std::unique_ptr<FeederSupervisor> supervisor_;
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<AppLinkServer> link_;
};

}  // namespace olvo::helper
