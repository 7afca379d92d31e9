#include "feeder/net/phone_browser.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace olvo::feeder {
namespace {

using discovery::DnsRecord;
using discovery::RecordKind;

struct Capture final : OutputSink {
  std::string text;
  void write(std::string_view t) override { text += t; }
};

// The DNS client as a script: results are delivered by the test (or "meanwhile", during the browser's next
// wait), and time only moves when the browser waits or sleeps.
struct FakeDns {
  std::uint64_t now = 5'000'000;
  int starts = 0;
  int cancels = 0;
  std::int32_t start_status = 0;
  std::int32_t cancel_status = 0;         // not 0: the cancellation is refused and no callback follows
  void* context = nullptr;                // the running browse's query context
  std::function<void()> meanwhile;        // runs once during the next wait, as if a callback came then
  std::vector<DnsRecord> late_on_cancel;  // delivered after the cancel flag is set, before the cancellation
  std::uint64_t generation_after_late = 0;
  std::vector<std::uint32_t> sleeps;

  void deliver(const std::vector<DnsRecord>& records, std::int32_t status = 0) const {
    PhoneBrowser::on_browse(status, context, records, now);
  }
};

class FakeBackend final : public BrowseBackend {
 public:
  explicit FakeBackend(FakeDns& d) : d_(d) {}
  std::int32_t start(PhoneBrowser::State&, void* context) override {
    ++d_.starts;
    if (d_.start_status != 0) return d_.start_status;
    d_.context = context;
    return 0;
  }
  std::int32_t cancel(PhoneBrowser::State& state) override {
    ++d_.cancels;
    void* context = std::exchange(d_.context, nullptr);
    if (d_.cancel_status != 0) return d_.cancel_status;
    PhoneBrowser::on_browse(0, context, d_.late_on_cancel, d_.now);
    {
      MutexLock lock(state.lock);
      d_.generation_after_late = state.generation;
    }
    PhoneBrowser::on_browse(kBrowseCancelled, context, {}, d_.now);
    return 0;
  }
  std::uint64_t now_us() override { return d_.now; }
  void sleep_ms(std::uint32_t ms) override {
    d_.sleeps.push_back(ms);
    d_.now += std::uint64_t{ms} * 1000;
  }
  // Unchecked: clang 14 cannot follow a scoped lock handed in by reference, which this lets go and takes
  // again around the callback.
  void wait(PhoneBrowser::State&, UniqueMutexLock& lock, std::uint32_t ms,
            const std::function<bool()>& ready) override OLVO_NO_THREAD_SAFETY_ANALYSIS {
    if (ready()) return;
    if (auto f = std::exchange(d_.meanwhile, nullptr)) {
      lock.unlock();
      f();
      lock.lock();
      if (ready()) return;
    }
    d_.now += std::uint64_t{ms} * 1000;
  }

 private:
  FakeDns& d_;
};

// The records of one phone: PTR, SRV, TXT and A.
std::vector<DnsRecord> phone(const std::string& label, std::vector<std::string> txt = {"v=1"},
                             std::uint8_t last_octet = 10) {
  const std::string instance = label + "._olvo._tcp.local";
  const std::string host = label + ".local";
  DnsRecord ptr{RecordKind::ptr, "_olvo._tcp.local", 120, instance, 0, {}, {}};
  DnsRecord srv{RecordKind::srv, instance, 120, host, 47801, {}, {}};
  DnsRecord t{RecordKind::txt, instance, 120, "", 0, std::move(txt), {}};
  DnsRecord a{RecordKind::a, host, 120, "", 0, {}, {192, 168, 1, last_octet}};
  return {ptr, srv, t, a};
}

std::vector<DnsRecord> operator+(std::vector<DnsRecord> a, const std::vector<DnsRecord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Browser {
  FakeDns dns;
  Capture err;
  Capture out;
  std::optional<PhoneBrowser> browser;
  Browser() { browser.emplace(std::make_unique<FakeBackend>(dns), Console{&out, &err}); }
  std::string next(const std::optional<pairing::PairingTag>& tag = std::nullopt) {
    auto p = browser->wait_for_phone(tag);
    return p ? p->instance : "";
  }
};

TEST(PhoneBrowser, NewsWakesTheWaitAndTheNextCallReturnsThePhone) {
  Browser b;
  b.dns.meanwhile = [&] { b.dns.deliver(phone("a")); };
  const std::uint64_t start = b.dns.now;
  EXPECT_EQ(b.next(), "");
  EXPECT_EQ(b.dns.now, start);  // woken by the change, not by the time-out
  EXPECT_EQ(b.next(), "a._olvo._tcp.local");

  Browser quiet;
  const std::uint64_t t0 = quiet.dns.now;
  EXPECT_EQ(quiet.next(), "");
  EXPECT_EQ(quiet.dns.now - t0, 1'000'000u);
  EXPECT_EQ(quiet.dns.starts, 1);
}

TEST(PhoneBrowser, UnusableServiceRestartsTheBrowseEvery30Seconds) {
  Browser b;
  b.dns.meanwhile = [&] { b.dns.deliver(phone("a", {"pt=0011223344556677"})); };  // TXT without "v"
  const std::uint64_t t0 = b.dns.now;
  while (b.dns.now - t0 < 95'000'000) EXPECT_EQ(b.next(), "");
  EXPECT_EQ(b.dns.starts, 4);  // at the start, then after 30, 60 and 90 s
  EXPECT_EQ(b.dns.cancels, 3);
  b.browser.reset();
  EXPECT_EQ(b.dns.cancels, 4);
}

TEST(PhoneBrowser, PairingTagSelectsOnlyThePhoneThatScannedTheCode) {
  Browser b;
  b.dns.deliver(phone("a") + phone("b", {"v=1", "pt=0011223344556677"}, 11));
  const pairing::PairingTag tag{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  const pairing::PairingTag other{1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.next(tag), "b._olvo._tcp.local");
  EXPECT_EQ(b.next(other), "");
  EXPECT_EQ(b.next(), "a._olvo._tcp.local");
}

TEST(PhoneBrowser, FailedPhoneWaitsOutItsBackOffUnlessItsDataChanges) {
  Browser b;
  b.dns.deliver(phone("a"));
  auto a = b.browser->wait_for_phone(std::nullopt);
  ASSERT_TRUE(a);
  b.browser->note_failure(*a);
  const std::uint64_t failed_at = b.dns.now;
  std::string got;
  for (int i = 0; i < 5 && got.empty(); ++i) got = b.next();
  EXPECT_EQ(got, "a._olvo._tcp.local");
  EXPECT_EQ(b.dns.now - failed_at, 1'000'000u);  // not before its second is out

  b.browser->note_failure(*a);  // second failure of the same generation: 2 s
  b.dns.meanwhile = [&] { b.dns.deliver(phone("b", {"v=1"}, 11)); };
  EXPECT_EQ(b.next(), "");
  EXPECT_EQ(b.next(), "b._olvo._tcp.local");  // another phone meanwhile

  auto c = b.browser->wait_for_phone(std::nullopt);
  ASSERT_TRUE(c);
  b.browser->note_failure(*c);
  b.browser->note_connected(*c);  // a success forgets the back-off
  EXPECT_EQ(b.next(), "b._olvo._tcp.local");
  b.browser->note_failure(*c);
  b.dns.deliver({DnsRecord{RecordKind::txt, "b._olvo._tcp.local", 120, "", 0, {"v=1", "x=new"}, {}}});
  b.dns.deliver({DnsRecord{RecordKind::srv, "b._olvo._tcp.local", 120, "b.local", 47802, {}, {}}});
  EXPECT_EQ(b.next(), "b._olvo._tcp.local");  // new advertised data: tried again at once
}

TEST(PhoneBrowser, BrowseFailuresAreReportedOncePerStatusAndRetried) {
  FakeDns dns;
  Capture out;
  Capture err;
  dns.start_status = 9003;
  PhoneBrowser browser(std::make_unique<FakeBackend>(dns), Console{&out, &err});
  const std::string line = "Windows cannot look for phones on the network (DNS status 9003); retrying.\n";
  EXPECT_EQ(err.text, line);
  EXPECT_FALSE(browser.wait_for_phone(std::nullopt));
  EXPECT_FALSE(browser.wait_for_phone(std::nullopt));
  EXPECT_EQ(dns.starts, 3);
  EXPECT_EQ(dns.sleeps, (std::vector<std::uint32_t>{1000, 1000}));
  EXPECT_EQ(err.text, line);

  dns.start_status = 0;  // it starts; then the DNS client reports a failure: the next wait restarts
  EXPECT_FALSE(browser.wait_for_phone(std::nullopt));
  EXPECT_EQ(dns.starts, 4);
  dns.deliver({}, 9002);
  EXPECT_FALSE(browser.wait_for_phone(std::nullopt));
  EXPECT_EQ(dns.starts, 5);
  EXPECT_EQ(dns.cancels, 1);

  dns.start_status = 9003;                             // printed again after a successful start
  EXPECT_FALSE(browser.wait_for_phone(std::nullopt));  // the restarted browse is still fine
  dns.deliver({}, 9002);
  EXPECT_FALSE(browser.wait_for_phone(std::nullopt));
  EXPECT_EQ(err.text, line + line);
}

TEST(PhoneBrowser, ResultsAfterTheCancelChangeNothing) {
  Browser b;
  b.dns.late_on_cancel = phone("late");
  b.browser.reset();
  EXPECT_EQ(b.dns.cancels, 1);
  EXPECT_EQ(b.dns.generation_after_late, 0u);
}

TEST(PhoneBrowser, ARefusedCancelFreesTheQueryContext) {
  // The system calls back only for a cancellation it took: the sanitizer's leak check sees a context that
  // nobody frees.
  Browser b;
  b.dns.cancel_status = 9001;
  b.dns.meanwhile = [&] { b.dns.deliver({}, 9002); };
  EXPECT_EQ(b.next(), "");
  EXPECT_EQ(b.next(), "");  // the failed browse is restarted: its cancellation is refused
  EXPECT_EQ(b.dns.starts, 2);
  b.browser.reset();
  EXPECT_EQ(b.dns.cancels, 2);
}

}  // namespace
}  // namespace olvo::feeder
