#include "feeder/session/connection_waits.h"

#include <algorithm>

namespace olvo::feeder {
namespace {

template <typename T>
bool remember_new(std::vector<T>& list, const T& item) {
  if (list.size() >= FailureNotes::kMaxRemembered) return false;
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

}  // namespace

bool wait_unless_stopped(Clock& clock, std::uint32_t ms, std::uint64_t deadline_us,
                         const std::function<bool()>& stop) {
  const std::uint64_t start = clock.now_us();
  const std::uint64_t end = start + std::uint64_t{ms} * 1000;
  for (;;) {
    if (stop && stop()) return false;
    const std::uint64_t now = clock.now_us();
    if (deadline_us != 0 && now >= deadline_us) return false;
    if (now >= end) return true;
    std::uint64_t left = end - now;
    if (deadline_us != 0) left = std::min(left, deadline_us - now);
    // Rounded up, so that a slice never ends just short of the time and spins.
    const std::uint64_t slice_ms = std::min<std::uint64_t>((left + 999) / 1000, kWaitSliceMs);
    clock.sleep_ms(static_cast<std::uint32_t>(slice_ms));
  }
}

bool FailureNotes::connect_failed(std::int32_t error) {
  if (error == last_connect_error_) return false;
  last_connect_error_ = error;
  return true;
}

bool FailureNotes::tls_failed(const std::wstring& text) {
  if (text == last_tls_error_) return false;
  last_tls_error_ = text;
  return true;
}

bool FailureNotes::found(const std::string& instance) { return remember_new(reported_phones_, instance); }

bool FailureNotes::skipped(const std::wstring& text) { return remember_new(skipped_texts_, text); }

bool FailureNotes::not_scanned_hint() {
  if (hint_given_) return false;
  hint_given_ = true;
  return true;
}

}  // namespace olvo::feeder
