#include "shared/discovery/attempt_list.h"

#include <algorithm>

namespace olvo::discovery {

bool is_listed(std::span<const PhoneRecord> phones, std::string_view instance) {
  return std::any_of(phones.begin(), phones.end(),
                     [&](const PhoneRecord& p) { return p.instance == instance; });
}

const AttemptList::Attempt* AttemptList::find(std::string_view instance) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Attempt& a) { return a.instance == instance; });
  return it == entries_.end() ? nullptr : &*it;
}

void AttemptList::drop_stale_attempts(std::span<const PhoneRecord> phones) {
  std::erase_if(entries_, [&](const Attempt& a) { return !is_listed(phones, a.instance); });
}

void AttemptList::forget_attempts(std::string_view instance) {
  std::erase_if(entries_, [&](const Attempt& a) { return a.instance == instance; });
}

std::optional<PhoneRecord> AttemptList::pick_phone(std::span<const PhoneRecord> phones,
                                                   const std::optional<pairing::PairingTag>& wanted_tag,
                                                   std::uint64_t now_us) {
  drop_stale_attempts(phones);
  const PhoneRecord* kept = nullptr;
  std::uint64_t kept_failure = 0;
  for (const PhoneRecord& phone : phones) {
    if (wanted_tag && phone.pairing_tag != wanted_tag) continue;
    const Attempt* attempt = find(phone.instance);
    if (attempt != nullptr && attempt->generation == phone.generation && attempt->retry_after_us > now_us)
      continue;
    const std::uint64_t last_failure = attempt != nullptr ? attempt->last_failure_us : 0;
    if (kept == nullptr || last_failure < kept_failure) {
      kept = &phone;
      kept_failure = last_failure;
    }
  }
  if (kept == nullptr) return std::nullopt;
  return *kept;
}

void AttemptList::note_failure(const PhoneRecord& phone, std::uint64_t now_us) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Attempt& a) { return a.instance == phone.instance; });
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxEntries) {
      entries_.erase(std::min_element(
          entries_.begin(), entries_.end(),
          [](const Attempt& a, const Attempt& b) { return a.last_failure_us < b.last_failure_us; }));
    }
    entries_.push_back(Attempt{phone.instance, 0, 0, 0, 0});
    it = entries_.end() - 1;
  }
  it->failures = it->generation == phone.generation ? std::min(it->failures + 1, kMaxFailures) : 1;
  it->generation = phone.generation;
  it->last_failure_us = now_us;
  it->retry_after_us = now_us + std::min(kFirstWaitUs << (it->failures - 1), kLongestWaitUs);
}

}  // namespace olvo::discovery
