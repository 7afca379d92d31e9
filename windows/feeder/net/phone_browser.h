#pragma once

// olvo::feeder::PhoneBrowser: finds phones on the local network for the connection manager.
//
// The system browses DNS-SD for "_olvo._tcp.local" and calls back on its own thread with record lists, which
// are merged into the shared core's cache of found services; the connection manager asks again and again for
// a phone to try (optionally one with a given pairing tag) and reports whether connecting worked. The browse
// is restarted when it failed or when nothing usable was found for 30 s.
//
// The DNS client, the clock and the waits go through BrowseBackend (phone_browser_win.cpp: DnsServiceBrowse,
// resolved at run time; tests: a fake that delivers results and moves its own clock).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "feeder/base/output_sink.h"
#include "shared/discovery/attempt_list.h"
#include "shared/discovery/dns_records.h"
#include "shared/discovery/service_cache.h"
#include "shared/thread_annotations.h"

namespace olvo::feeder {

inline constexpr wchar_t kPhoneServiceType[] = L"_olvo._tcp.local";

// The DNS client's status of a browse that was cancelled (ERROR_CANCELLED).
inline constexpr std::int32_t kBrowseCancelled = 1223;

class BrowseBackend;

class PhoneBrowser {
 public:
  // Shared between the browser and the system's callback, guarded by `lock` but for the cancel handle, which
  // only the browser's start and cancel use.
  struct State {
    Mutex lock;
    std::condition_variable changed;  // notified (all) when the generation advances
    discovery::ServiceCache cache OLVO_GUARDED_BY(lock);
    // + 1 for every callback that changed the cache or reported a failure
    std::uint64_t generation OLVO_GUARDED_BY(lock) = 0;
    bool failed OLVO_GUARDED_BY(lock) = false;
    bool cancelled OLVO_GUARDED_BY(lock) = false;  // later results are ignored
    void* cancel_handle = nullptr;  // the system's cancel handle (one pointer), filled when the browse starts
  };

  PhoneBrowser(std::unique_ptr<BrowseBackend> backend, Console console = {});
  ~PhoneBrowser();
  PhoneBrowser(const PhoneBrowser&) = delete;
  PhoneBrowser& operator=(const PhoneBrowser&) = delete;

  // A phone to try now, or none after waiting at most about a second for news.
  std::optional<discovery::PhoneRecord> wait_for_phone(const std::optional<pairing::PairingTag>& wanted_tag);
  void note_failure(const discovery::PhoneRecord& phone);
  void note_connected(const discovery::PhoneRecord& phone);

  // The system's callback: `context` is the query context made by start_browse (a heap copy of the shared
  // pointer to the State); the cancellation's callback deletes it. Records were converted by the caller,
  // which frees the system's list afterwards.
  static void on_browse(std::int32_t status, void* context, std::span<const discovery::DnsRecord> records,
                        std::uint64_t now_us);

 private:
  // Owns a running browse; destroying it cancels the browse without waiting for the system.
  struct RunningBrowse {
    std::shared_ptr<State> state;
    BrowseBackend* backend;
    void* context;  // the query context, the system's until its cancellation callback
    ~RunningBrowse();
  };

  void restart();
  std::unique_ptr<RunningBrowse> start_browse(std::int32_t& status);
  bool browse_failed();
  std::vector<discovery::PhoneRecord> found_phones(std::uint64_t now);
  void wait_for_change();

  std::unique_ptr<BrowseBackend> backend_;
  Console console_;
  std::unique_ptr<RunningBrowse> running_;
  discovery::AttemptList attempts_;
  std::uint64_t last_generation_ = 0;
  std::uint64_t idle_since_ = 0;  // 0: not idle
  std::int32_t last_dns_status_ = 0;
};

// The DNS client and the time the browser runs in.
class BrowseBackend {
 public:
  virtual ~BrowseBackend() = default;
  // Starts browsing for kPhoneServiceType; results go to PhoneBrowser::on_browse with `context`, and the
  // system's cancel handle into state.cancel_handle. 0 when the browse runs, else the DNS status (the caller
  // keeps `context` then).
  virtual std::int32_t start(PhoneBrowser::State& state, void* context) = 0;
  // Cancels the browse of `state`; does not wait for the system. 0 when the system took the cancellation
  // (its callback with kBrowseCancelled follows), else the DNS status.
  virtual std::int32_t cancel(PhoneBrowser::State& state) = 0;
  virtual std::uint64_t now_us() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
  // Waits on state.changed, `lock` held on state.lock, at most `ms` until `ready` holds.
  virtual void wait(PhoneBrowser::State& state, UniqueMutexLock& lock, std::uint32_t ms,
                    const std::function<bool()>& ready) OLVO_REQUIRES(state.lock) = 0;
};

}  // namespace olvo::feeder
