#include "helper/link/app_link_server.h"

#include <algorithm>
#include <utility>

#include "helper/link/app_link.h"

namespace olvo::helper {

AppLinkServer::AppLinkServer(AppLinkPorts& ports, AppLinkHandlers handlers)
    : ports_(ports), handlers_(std::move(handlers)) {}

void AppLinkServer::drop_subscribers(const std::function<bool(AppWindow)>& gone) {
  const bool had_any = !subscribers_.empty();
  std::erase_if(subscribers_, gone);
  if (had_any && subscribers_.empty() && handlers_.no_subscribers) handlers_.no_subscribers();
}

bool AppLinkServer::subscribe(AppWindow sender) {
  if (std::find(subscribers_.begin(), subscribers_.end(), sender) == subscribers_.end()) {
    drop_subscribers([this](AppWindow window) { return !ports_.is_window(window); });
    if (subscribers_.size() >= kMaxSubscribers) return false;
    subscribers_.push_back(sender);
  }
  post_to_app(sender, handlers_.subscription_state());
  post_to_app(sender, handlers_.subscription_phones());
  return true;
}

bool AppLinkServer::accept_request(AppWindow sender, std::wstring_view text) {
  if (requests_.size() >= kMaxPendingRequests) return false;
  AppLinkHandlers::Later later = handlers_.request(sender, text);
  if (!later) return true;
  requests_.push_back(std::move(later));
  if (!requests_posted_) requests_posted_ = ports_.post_requests();
  return true;
}

void AppLinkServer::post_to_app(AppWindow target, std::wstring text) {
  if (outbox_.size() >= kMaxOutbox) outbox_.pop_front();
  outbox_.push_back({target, std::move(text)});
  if (!flush_posted_) flush_posted_ = ports_.post_flush();
}

void AppLinkServer::flush_outbox() {
  flush_posted_ = false;
  std::deque<Entry> entries = std::exchange(outbox_, {});
  for (const Entry& entry : entries) {
    if (entry.target != 0) {
      send_to_subscriber(entry.target, entry.text);
      continue;
    }
    // A copy: a delivery that fails may unsubscribe its window, and while a send waits the window
    // procedure serves app windows that subscribe.
    const std::vector<AppWindow> targets = subscribers_;
    for (const AppWindow window : targets) send_to_subscriber(window, entry.text);
  }
}

void AppLinkServer::run_requests() {
  requests_posted_ = false;
  std::deque<AppLinkHandlers::Later> work = std::exchange(requests_, {});
  for (const AppLinkHandlers::Later& later : work) later();
}

void AppLinkServer::send_to_subscriber(AppWindow window, const std::wstring& text) {
  if (text.size() <= kMaxLinkTextUnits && ports_.deliver(window, text)) return;
  // A window that refused or timed out but still exists stays subscribed; the text is lost for it.
  if (ports_.is_window(window)) return;
  drop_subscribers([window](AppWindow subscriber) { return subscriber == window; });
}

void AppLinkServer::close_subscribers() {
  const std::vector<AppWindow> windows = std::exchange(subscribers_, {});
  for (const AppWindow window : windows) ports_.close_window(window);
}

}  // namespace olvo::helper
