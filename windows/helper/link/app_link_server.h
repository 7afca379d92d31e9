#pragma once
// The helper's side of the link with the app windows, without the window calls: the subscribed windows, the
// outbox of texts that the helper delivers from its own message loop, and the requests that wait for it.
//
// Nothing is sent from inside WM_COPYDATA: a subscribe is decided there and its answer queued; a request is
// checked there and answered through the outbox, and one whose work takes long (it stops the feeder for up to
// a second, while the app window's send gives up after half of one) leaves a job that the message loop runs
// later (run_requests). Every text to an app window goes through the outbox (flush_outbox), which one posted
// message drains.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::helper {

// An app window's handle value; 0 stands for every subscriber as an outbox target.
using AppWindow = std::uintptr_t;

inline constexpr std::size_t kMaxSubscribers = 8;
inline constexpr std::size_t kMaxOutbox = 512;
// Requests whose work waits for the message loop; a request beyond it is refused, as by a busy helper.
inline constexpr std::size_t kMaxPendingRequests = 512;

// What the link server needs from the window system.
class AppLinkPorts {
 public:
  virtual ~AppLinkPorts() = default;
  // Whether the window still exists.
  virtual bool is_window(AppWindow window) = 0;
  // Sends one text to the app window; true when it took it.
  virtual bool deliver(AppWindow window, std::wstring_view text) = 0;
  // Posts the message that makes the loop call flush_outbox / run_requests; false when the post failed.
  virtual bool post_flush() = 0;
  virtual bool post_requests() = 0;
  // Asks the window to close (posted, not sent).
  virtual void close_window(AppWindow window) = 0;
};

struct AppLinkHandlers {
  // The two texts that answer a subscription: the "state" event with its "log" array, the "phones" event.
  std::function<std::wstring()> subscription_state;
  std::function<std::wstring()> subscription_phones;
  // Takes one request inside WM_COPYDATA: queues a reply with post_to_app(sender, ...) when there is one now,
  // and returns the work that must wait for the message loop (which then replies), or nothing.
  using Later = std::function<void()>;
  std::function<Later(AppWindow sender, std::wstring_view request)> request;
  // The last subscribed window is gone: nobody shows the preview any more.
  std::function<void()> no_subscribers;
};

class AppLinkServer {
 public:
  AppLinkServer(AppLinkPorts& ports, AppLinkHandlers handlers);
  AppLinkServer(const AppLinkServer&) = delete;
  AppLinkServer& operator=(const AppLinkServer&) = delete;

  // A subscribe message from `sender` (already checked to be an app window of this folder): true when it is
  // subscribed, after which the state and the phone list are queued to it. Windows that no longer exist
  // are dropped before the limit is applied, so a closed window never holds a place.
  bool subscribe(AppWindow sender);
  // A request text: taken at once, its slow part queued for the message loop; false (refused, nothing
  // done) only when too many wait already.
  bool accept_request(AppWindow sender, std::wstring_view text);
  // Queues one text for `target` (0: every subscriber at the time of delivery), dropping the oldest entry
  // when the outbox is full.
  void post_to_app(AppWindow target, std::wstring text);
  // The loop's turn: deliver every queued text / run every waiting request's work, in order. Texts and
  // work that arrive meanwhile wait for the next turn.
  void flush_outbox();
  void run_requests();
  // One delivery. When it fails and the window no longer exists, the window is unsubscribed.
  void send_to_subscriber(AppWindow window, const std::wstring& text);
  // Quit: asks every subscribed window to close and empties the list.
  void close_subscribers();

  const std::vector<AppWindow>& subscribers() const { return subscribers_; }
  std::size_t outbox_size() const { return outbox_.size(); }

 private:
  struct Entry {
    AppWindow target;
    std::wstring text;
  };
  // Removes the windows for which `gone` holds; tells no_subscribers when that emptied the list.
  void drop_subscribers(const std::function<bool(AppWindow)>& gone);

  AppLinkPorts& ports_;
  AppLinkHandlers handlers_;
  std::vector<AppWindow> subscribers_;
  std::deque<Entry> outbox_;
  bool flush_posted_ = false;
  std::deque<AppLinkHandlers::Later> requests_;
  bool requests_posted_ = false;
};

}  // namespace olvo::helper
