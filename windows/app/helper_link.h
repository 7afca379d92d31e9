#pragma once

// olvo::app::HelperLink: olvo-app's side of the WM_COPYDATA link with olvo-helper. It finds and checks the
// helper's window, subscribes, watches that the window stays (a 2000 ms timer while connected, 500 ms while
// not), starts olvo-helper when none answers (at most once in 10 s), sends the request texts that the request
// server forwards, and hands every accepted text from the helper to the page.
//
// The decisions live here; every system call goes through HelperLinkPorts, so that the state machine is
// tested without windows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/link/app_link.h"

namespace olvo::app {

// A window handle as the link passes it around; null is no window.
using LinkWindow = void*;

class HelperLinkPorts {
 public:
  virtual ~HelperLinkPorts() = default;
  // The helper's hidden window by its class, or null.
  virtual LinkWindow find_helper() = 0;
  // Whether the window belongs to olvo-helper.exe in this program's own folder.
  virtual bool is_sibling_helper(LinkWindow window) = 0;
  virtual bool is_window(LinkWindow window) = 0;
  // One WM_COPYDATA to the helper; true when it was delivered and answered 1.
  virtual bool send(LinkWindow helper, CopyDataKind code, std::wstring_view text) = 0;
  // (Re)starts the link's window timer with this period; a running one is replaced.
  virtual void set_timer(std::uint32_t period_ms) = 0;
  virtual std::uint64_t now_ms() = 0;
  // Starts olvo-helper from this program's folder; failures are silent.
  virtual void launch_helper() = 0;
};

inline constexpr std::uint32_t kConnectedPollMs = 2000;
inline constexpr std::uint32_t kDisconnectedPollMs = 500;
inline constexpr std::uint64_t kLaunchIntervalMs = 10000;

// The state that only olvo-app produces: olvo-helper's "state" event with the status "no_helper".
inline constexpr std::wstring_view kNoHelperState =
    L"{\"event\":\"state\",\"data\":{\"status\":\"no_helper\",\"address\":\"\",\"video\":null,\"camera\":"
    L"false,"
    L"\"pairing\":null}}";

class HelperLink {
 public:
  HelperLink(HelperLinkPorts& ports, std::function<void(const std::wstring&)> on_message);

  // Connects, or reports "no_helper", starts olvo-helper if its 10 s have passed, and polls.
  void start();
  // True when subscribed.
  bool connect();
  // True when olvo-helper took the request.
  bool send(std::wstring_view text);
  // Forgets the helper window, then start.
  void reset();
  // The link's window timer.
  void on_timer();
  // A WM_COPYDATA: `text` is the message's text when it had the to_app code and kept the size rules,
  // else empty. True (result 1) only for the connected helper's JSON object text, which reaches the page.
  bool on_copy_data(LinkWindow sender, const std::optional<std::wstring>& text);

  LinkWindow helper() const { return helper_; }

 private:
  void launch_if_due();

  HelperLinkPorts& ports_;
  std::function<void(const std::wstring&)> on_message_;
  LinkWindow helper_ = nullptr;
  std::optional<std::uint64_t> last_launch_;
};

}  // namespace olvo::app
