#pragma once

#include "shared/discovery/service_cache.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::discovery {

// Failed connections with their back-off. Used from one thread only.
class AttemptList {
 public:
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::uint32_t kMaxFailures = 16;
  static constexpr std::uint64_t kFirstWaitUs = 1'000'000;
  static constexpr std::uint64_t kLongestWaitUs = 30'000'000;

  struct Attempt {
    std::string instance;
    std::uint64_t generation = 0;  // the phone's generation at the last failure
    std::uint64_t last_failure_us = 0;
    std::uint64_t retry_after_us = 0;
    std::uint32_t failures = 0;
  };

  // The phone to try next: never tried first, then the one that failed longest ago; a phone still waiting out
  // its back-off in the same generation is skipped. With a wanted tag only phones advertising that tag count.
  std::optional<PhoneRecord> pick_phone(std::span<const PhoneRecord> phones,
                                        const std::optional<pairing::PairingTag>& wanted_tag,
                                        std::uint64_t now_us);
  // Waits 1, 2, 4, 8, 16 s, then 30 s per further failure; a new generation starts again at 1 s.
  void note_failure(const PhoneRecord& phone, std::uint64_t now_us);
  void forget_attempts(std::string_view instance);
  void drop_stale_attempts(std::span<const PhoneRecord> phones);

  const std::vector<Attempt>& entries() const { return entries_; }

 private:
  const Attempt* find(std::string_view instance) const;

  std::vector<Attempt> entries_;
};

bool is_listed(std::span<const PhoneRecord> phones, std::string_view instance);

}  // namespace olvo::discovery
