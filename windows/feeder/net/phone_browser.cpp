#include "feeder/net/phone_browser.h"

#include <fmt/format.h>

#include "feeder/base/feeder_clock.h"

namespace olvo::feeder {
namespace {

constexpr std::uint64_t kRestartIdleUs = 30'000'000;
constexpr std::uint32_t kWaitMs = 1000;

}  // namespace

PhoneBrowser::PhoneBrowser(std::unique_ptr<BrowseBackend> backend, Console console)
    : backend_(std::move(backend)), console_(console) {
  restart();
}

PhoneBrowser::~PhoneBrowser() = default;

PhoneBrowser::RunningBrowse::~RunningBrowse() {
  {
    MutexLock guard(state->lock);
    state->cancelled = true;
  }
  // Outside the lock: a callback in flight may be waiting for it. The State lives on in the query context
  // until the cancellation's callback deletes that. A cancellation the system refused brings no such
  // callback (the browse had already ended), so the context is freed here.
  if (backend->cancel(*state) != 0) delete static_cast<std::shared_ptr<State>*>(context);
}

std::unique_ptr<PhoneBrowser::RunningBrowse> PhoneBrowser::start_browse(std::int32_t& status) {
  auto state = std::make_shared<State>();
  auto* context = new std::shared_ptr<State>(state);
  status = backend_->start(*state, context);
  if (status != 0) {
    delete context;
    return nullptr;
  }
  return std::unique_ptr<RunningBrowse>(new RunningBrowse{std::move(state), backend_.get(), context});
}

void PhoneBrowser::restart() {
  running_.reset();
  std::int32_t status = 0;
  running_ = start_browse(status);
  if (!running_ && status != last_dns_status_) {
    console_.err->write(
        fmt::format("Windows cannot look for phones on the network (DNS status {}); retrying.\n", status));
  }
  last_dns_status_ = status;
  last_generation_ = 0;
  if (idle_since_ != 0) idle_since_ = backend_->now_us();
}

void PhoneBrowser::on_browse(std::int32_t status, void* context,
                             std::span<const discovery::DnsRecord> records, std::uint64_t now_us) {
  auto* query = static_cast<std::shared_ptr<State>*>(context);
  if (status == kBrowseCancelled) {
    delete query;
    return;
  }
  const std::shared_ptr<State> state = *query;
  MutexLock guard(state->lock);
  if (state->cancelled) return;
  bool changed = false;
  if (status == 0) {
    changed = state->cache.merge_results(records, now_us);
  } else {
    state->failed = true;
  }
  if (status != 0 || changed) {
    ++state->generation;
    state->changed.notify_all();
  }
}

bool PhoneBrowser::browse_failed() {
  MutexLock guard(running_->state->lock);
  return running_->state->failed;
}

std::vector<discovery::PhoneRecord> PhoneBrowser::found_phones(std::uint64_t now) {
  MutexLock guard(running_->state->lock);
  return running_->state->cache.phones(now);
}

void PhoneBrowser::wait_for_change() {
  State& state = *running_->state;
  UniqueMutexLock lock(state.lock);
  backend_->wait(state, lock, kWaitMs,
                 [&]() OLVO_REQUIRES(state.lock) { return state.generation != last_generation_; });
  last_generation_ = state.generation;
}

std::optional<discovery::PhoneRecord> PhoneBrowser::wait_for_phone(
    const std::optional<pairing::PairingTag>& wanted_tag) {
  const std::uint64_t now = backend_->now_us();
  if (!running_ || browse_failed() || (idle_since_ != 0 && elapsed_us(idle_since_, now) >= kRestartIdleUs))
    restart();
  if (running_) {
    const std::vector<discovery::PhoneRecord> phones = found_phones(now);
    if (auto phone = attempts_.pick_phone(phones, wanted_tag, now)) {
      idle_since_ = 0;
      return phone;
    }
    wait_for_change();
  } else {
    backend_->sleep_ms(kWaitMs);
  }
  if (idle_since_ == 0) idle_since_ = now;
  return std::nullopt;
}

void PhoneBrowser::note_failure(const discovery::PhoneRecord& phone) {
  attempts_.note_failure(phone, backend_->now_us());
}

void PhoneBrowser::note_connected(const discovery::PhoneRecord& phone) {
  attempts_.forget_attempts(phone.instance);
}

}  // namespace olvo::feeder
