#include "helper/link/app_link_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helper/link/app_link.h"

namespace olvo::helper {
namespace {

using Delivery = std::pair<AppWindow, std::wstring>;

struct FakePorts : AppLinkPorts {
  std::set<AppWindow> alive;
  std::set<AppWindow> refusing;
  std::vector<Delivery> delivered;
  std::vector<AppWindow> closed;
  int flush_posts = 0;
  int request_posts = 0;
  bool posts_work = true;
  std::function<void(AppWindow)> during_delivery;

  bool is_window(AppWindow window) override { return alive.count(window) != 0; }
  bool deliver(AppWindow window, std::wstring_view text) override {
    if (during_delivery) during_delivery(window);
    if (!alive.count(window) || refusing.count(window)) return false;
    delivered.emplace_back(window, std::wstring(text));
    return true;
  }
  bool post_flush() override {
    ++flush_posts;
    return posts_work;
  }
  bool post_requests() override {
    ++request_posts;
    return posts_work;
  }
  void close_window(AppWindow window) override { closed.push_back(window); }
};

class AppLinkServerTest : public ::testing::Test {
 protected:
  AppLinkServerTest() : server(ports, handlers()) {
    for (AppWindow w = 1; w <= 20; ++w) ports.alive.insert(w);
  }

  AppLinkHandlers handlers() {
    AppLinkHandlers h;
    h.subscription_state = [] { return std::wstring(L"state+log"); };
    h.subscription_phones = [] { return std::wstring(L"phones"); };
    // "slow ..." requests leave work for the loop; the others are answered at once.
    h.request = [this](AppWindow sender, std::wstring_view text) -> AppLinkHandlers::Later {
      const std::wstring request(text);
      accepted.emplace_back(sender, request);
      if (request.rfind(L"slow", 0) != 0) {
        server.post_to_app(sender, L"reply to " + request);
        return {};
      }
      return [this, sender, request] {
        ran.emplace_back(sender, request);
        if (on_later) on_later(sender, request);
      };
    };
    h.no_subscribers = [this] { ++no_subscriber_calls; };
    return h;
  }

  std::vector<std::wstring> texts_for(AppWindow window) const {
    std::vector<std::wstring> texts;
    for (const auto& [to, text] : ports.delivered) {
      if (to == window) texts.push_back(text);
    }
    return texts;
  }

  FakePorts ports;
  std::vector<Delivery> accepted;
  std::vector<Delivery> ran;
  std::function<void(AppWindow, const std::wstring&)> on_later;
  int no_subscriber_calls = 0;
  AppLinkServer server;
};

TEST_F(AppLinkServerTest, ASubscriberGetsTheStateThenThePhonesAndOnlyItself) {
  ASSERT_TRUE(server.subscribe(1));
  ASSERT_TRUE(server.subscribe(2));
  EXPECT_TRUE(ports.delivered.empty()) << "nothing is sent from inside the subscribe";
  server.flush_outbox();
  EXPECT_EQ(texts_for(1), (std::vector<std::wstring>{L"state+log", L"phones"}));
  EXPECT_EQ(texts_for(2), (std::vector<std::wstring>{L"state+log", L"phones"}));

  ASSERT_TRUE(server.subscribe(1)) << "subscribing again";
  server.flush_outbox();
  EXPECT_EQ(server.subscribers(), (std::vector<AppWindow>{1, 2})) << "a window is listed once";
  EXPECT_EQ(texts_for(1).size(), 4u) << "and receives both texts again";
}

TEST_F(AppLinkServerTest, TheNinthWindowIsRefusedWithNothingQueued) {
  for (AppWindow w = 1; w <= kMaxSubscribers; ++w) ASSERT_TRUE(server.subscribe(w));
  const std::size_t queued = server.outbox_size();
  EXPECT_FALSE(server.subscribe(9));
  EXPECT_EQ(server.outbox_size(), queued);
  EXPECT_TRUE(server.subscribe(3)) << "a subscriber may subscribe again at the limit";
}

TEST_F(AppLinkServerTest, AClosedWindowFreesItsPlaceBeforeTheLimitIsApplied) {
  for (AppWindow w = 1; w <= kMaxSubscribers; ++w) ASSERT_TRUE(server.subscribe(w));
  server.flush_outbox();
  ports.alive.erase(4);  // closed while the helper had nothing to send
  EXPECT_TRUE(server.subscribe(9));
  EXPECT_EQ(server.subscribers(), (std::vector<AppWindow>{1, 2, 3, 5, 6, 7, 8, 9}));
  EXPECT_EQ(no_subscriber_calls, 0);
}

TEST_F(AppLinkServerTest, AllWindowsClosedTurnsThePreviewOffEvenWhenANewOneSubscribes) {
  ASSERT_TRUE(server.subscribe(1));
  ports.alive.erase(1);
  ASSERT_TRUE(server.subscribe(2));
  EXPECT_EQ(no_subscriber_calls, 1) << "nobody was left to show the preview that window 1 asked for";
}

TEST_F(AppLinkServerTest, TheOutboxKeepsTheNewest512InOrderWithOnePost) {
  ASSERT_TRUE(server.subscribe(1));
  server.flush_outbox();
  ports.delivered.clear();
  ports.flush_posts = 0;
  for (int i = 0; i < 513; ++i) server.post_to_app(0, std::to_wstring(i));
  EXPECT_EQ(ports.flush_posts, 1) << "one flush message waits at a time";
  server.flush_outbox();
  ASSERT_EQ(ports.delivered.size(), kMaxOutbox);
  EXPECT_EQ(ports.delivered.front().second, L"1") << "the oldest was dropped";
  EXPECT_EQ(ports.delivered.back().second, L"512");
  server.post_to_app(0, L"next");
  EXPECT_EQ(ports.flush_posts, 2) << "after a flush the next text posts again";
}

TEST_F(AppLinkServerTest, AFailedPostIsTriedAgainByTheNextText) {
  ports.posts_work = false;
  server.post_to_app(0, L"a");
  ports.posts_work = true;
  server.post_to_app(0, L"b");
  EXPECT_EQ(ports.flush_posts, 2);
  server.post_to_app(0, L"c");
  EXPECT_EQ(ports.flush_posts, 2);
}

TEST_F(AppLinkServerTest, ABroadcastGoesToTheSubscribersAtDeliveryTime) {
  server.post_to_app(0, L"event");
  ASSERT_TRUE(server.subscribe(1));
  server.flush_outbox();
  EXPECT_EQ(texts_for(1), (std::vector<std::wstring>{L"event", L"state+log", L"phones"}));
}

TEST_F(AppLinkServerTest, OnlyADeadWindowIsUnsubscribedByAFailedDelivery) {
  ASSERT_TRUE(server.subscribe(1));
  ASSERT_TRUE(server.subscribe(2));
  server.flush_outbox();
  ports.refusing.insert(1);
  server.post_to_app(0, L"e1");
  server.flush_outbox();
  EXPECT_EQ(server.subscribers(), (std::vector<AppWindow>{1, 2})) << "a window that refused stays";

  ports.alive.erase(1);
  server.post_to_app(0, L"e2");
  server.flush_outbox();
  EXPECT_EQ(server.subscribers(), (std::vector<AppWindow>{2}));
  EXPECT_EQ(no_subscriber_calls, 0);
  ports.alive.erase(2);
  server.post_to_app(0, L"e3");
  server.post_to_app(0, L"e4");
  server.flush_outbox();
  EXPECT_TRUE(server.subscribers().empty());
  EXPECT_EQ(no_subscriber_calls, 1) << "the preview goes off once, with the last window";
}

TEST_F(AppLinkServerTest, ATextTooLongForTheLinkIsNeverSent) {
  ASSERT_TRUE(server.subscribe(1));
  server.flush_outbox();
  ports.delivered.clear();
  server.post_to_app(1, std::wstring(kMaxLinkTextUnits + 1, L'x'));
  server.post_to_app(1, std::wstring(kMaxLinkTextUnits, L'y'));
  server.flush_outbox();
  ASSERT_EQ(ports.delivered.size(), 1u);
  EXPECT_EQ(ports.delivered[0].second.size(), kMaxLinkTextUnits);
  EXPECT_EQ(server.subscribers(), (std::vector<AppWindow>{1}));
}

TEST_F(AppLinkServerTest, QuickRequestsAreAnsweredThroughTheOutboxSlowOnesByTheLoop) {
  EXPECT_TRUE(server.accept_request(1, L"quick"));
  EXPECT_TRUE(server.accept_request(1, L"slow one"));
  EXPECT_TRUE(server.accept_request(2, L"slow two"));
  EXPECT_TRUE(ports.delivered.empty()) << "nothing is sent from inside WM_COPYDATA";
  EXPECT_TRUE(ran.empty()) << "slow work never runs inside WM_COPYDATA";
  EXPECT_EQ(ports.request_posts, 1) << "one message runs all waiting work";
  on_later = [this](AppWindow sender, const std::wstring& text) {
    server.post_to_app(sender, L"late reply to " + text);
    if (text == L"slow one") server.accept_request(1, L"slow three");
  };
  server.run_requests();
  EXPECT_EQ(ran, (std::vector<Delivery>{{1, L"slow one"}, {2, L"slow two"}})) << "slow three waits its turn";
  EXPECT_EQ(ports.request_posts, 2);
  server.run_requests();
  EXPECT_EQ(ran.back(), (Delivery{1, L"slow three"}));
  server.flush_outbox();
  EXPECT_EQ(texts_for(1), (std::vector<std::wstring>{L"reply to quick", L"late reply to slow one",
                                                     L"late reply to slow three"}))
      << "a reply reaches its sender, subscribed or not";
  EXPECT_EQ(texts_for(2), (std::vector<std::wstring>{L"late reply to slow two"}));
}

TEST_F(AppLinkServerTest, TooMuchWaitingWorkRefusesTheNextRequest) {
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) ASSERT_TRUE(server.accept_request(1, L"slow"));
  const std::size_t taken = accepted.size();
  EXPECT_FALSE(server.accept_request(1, L"quick"));
  EXPECT_EQ(accepted.size(), taken) << "a refused request is not looked at";
  server.run_requests();
  EXPECT_TRUE(server.accept_request(1, L"slow"));
}

TEST_F(AppLinkServerTest, AWindowThatSubscribesWhileASendWaitsIsServed) {
  ASSERT_TRUE(server.subscribe(1));
  bool once = false;
  ports.during_delivery = [&](AppWindow) {
    if (once) return;
    once = true;
    EXPECT_TRUE(server.subscribe(2));
  };
  server.flush_outbox();
  ports.during_delivery = nullptr;
  EXPECT_TRUE(texts_for(2).empty()) << "its answer waits for the next flush";
  server.flush_outbox();
  EXPECT_EQ(texts_for(2), (std::vector<std::wstring>{L"state+log", L"phones"}));
}

TEST_F(AppLinkServerTest, QuitClosesEverySubscriber) {
  ASSERT_TRUE(server.subscribe(1));
  ASSERT_TRUE(server.subscribe(2));
  server.close_subscribers();
  EXPECT_EQ(ports.closed, (std::vector<AppWindow>{1, 2}));
  EXPECT_TRUE(server.subscribers().empty());
  EXPECT_EQ(no_subscriber_calls, 0);
}

}  // namespace
}  // namespace olvo::helper
