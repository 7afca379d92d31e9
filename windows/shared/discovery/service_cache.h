#pragma once

#include "shared/discovery/dns_records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::discovery {

// IPv4 addresses are kept as u32 with the first octet in the most significant byte (127.0.0.1 = 0x7F000001).
std::uint32_t ipv4_value(const std::array<std::uint8_t, 4>& address);

// One announced service instance, filled in as its records arrive.
struct ServiceEntry {
  std::string instance;  // normalized; the cache key
  std::uint64_t last_seen_us = 0;
  std::uint64_t expiry_us = 0;
  std::string host;  // normalized SRV target; empty until an SRV arrives
  std::uint16_t port = 0;
  bool has_txt = false;
  TxtInfo txt;
  std::vector<std::uint32_t> addresses;  // newest first, at most kMaxAddresses
  std::uint64_t generation = 0;          // changes exactly when anything advertised changes
};

// A phone that can be connected to.
struct PhoneRecord {
  std::string instance;
  std::vector<std::uint32_t> addresses;
  std::uint16_t port = 0;
  std::optional<pairing::PairingTag> pairing_tag;
  std::uint64_t generation = 0;
};

bool is_complete(const ServiceEntry& entry);
bool is_expired(const ServiceEntry& entry, std::uint64_t now_us);
bool same_instance(const ServiceEntry& entry, std::string_view instance);

// Found phones. Plain data: the browser calls it under its own lock.
class ServiceCache {
 public:
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::size_t kMaxAddresses = 4;

  // Expires old entries, then merges one browse result; true when anything changed.
  bool merge_results(std::span<const DnsRecord> records, std::uint64_t now_us);
  // Complete, unexpired entries in cache order.
  std::vector<PhoneRecord> phones(std::uint64_t now_us) const;
  std::size_t expire(std::uint64_t now_us);
  const ServiceEntry* find_service(std::string_view instance) const;
  void erase_service(std::string_view instance);

  const std::vector<ServiceEntry>& entries() const { return entries_; }

 private:
  std::uint64_t next_generation() { return next_generation_++; }
  ServiceEntry* find(std::string_view instance);
  bool merge_ptr(const DnsRecord& record, std::uint64_t now_us);
  bool merge_txt(const DnsRecord& record);
  bool merge_srv(const DnsRecord& record);
  bool merge_a(const DnsRecord& record);

  std::vector<ServiceEntry> entries_;
  std::uint64_t next_generation_ = 1;
};

}  // namespace olvo::discovery
