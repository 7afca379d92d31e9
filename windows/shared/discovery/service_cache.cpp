/*
 * Builds a list of connectable phones from DNS records that arrive in pieces. A PTR creates,
 * refreshes or withdraws an entry; TXT and SRV records fill it in by instance name, and A records
 * reach it through the host name its SRV gave. merge_results drives these steps in that order, and
 * phones() copies out the entries that are complete and unexpired. A change to advertised data
 * stamps the entry with a fresh number from one shared counter, so a caller can notice it by
 * comparing generations.
 */
#include "shared/discovery/service_cache.h"

#include <algorithm>

namespace olvo::discovery {

std::uint32_t ipv4_value(const std::array<std::uint8_t, 4>& address) {
  return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
         (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
}

bool is_complete(const ServiceEntry& entry) {
  return !entry.host.empty() && entry.port > 0 && entry.has_txt && entry.txt.valid &&
         !entry.addresses.empty();
}

// The expiry moment itself counts as expired: a lifetime of 120 s taken at 0 ends at exactly 120
// s.
bool is_expired(const ServiceEntry& entry, std::uint64_t now_us) {
  return entry.expiry_us <= now_us;
}

bool same_instance(const ServiceEntry& entry, std::string_view instance) {
  return entry.instance == instance;
}

// The pointer aims into entries_, so adding or erasing an entry can invalidate it.
ServiceEntry* ServiceCache::find(std::string_view instance) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ServiceEntry& e) { return same_instance(e, instance); });
  return it == entries_.end() ? nullptr : &*it;
}

// Compares exactly, so the caller has to pass a normalized name.
const ServiceEntry* ServiceCache::find_service(std::string_view instance) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ServiceEntry& e) { return same_instance(e, instance); });
  return it == entries_.end() ? nullptr : &*it;
}

void ServiceCache::erase_service(std::string_view instance) {
  std::erase_if(entries_, [&](const ServiceEntry& e) { return same_instance(e, instance); });
}

std::size_t ServiceCache::expire(std::uint64_t now_us) {
  return std::erase_if(entries_, [&](const ServiceEntry& e) { return is_expired(e, now_us); });
}

bool ServiceCache::merge_ptr(const DnsRecord& record, std::uint64_t now_us) {
  const auto owner = normalize_dns_name(record.name);
  if (!owner || *owner != kServiceType) return false;
  const auto instance = normalize_dns_name(record.target);
  if (!instance || !is_service_instance(*instance)) return false;

  if (record.ttl_s == 0) {
    // Asked before erasing, so withdrawing an unknown instance reports no change.
    const bool existed = find(*instance) != nullptr;
    erase_service(*instance);
    return existed;
  }
  bool changed = false;
  ServiceEntry* entry = find(*instance);
  if (entry == nullptr) {
    if (entries_.size() >= kMaxEntries) {
      // The instance seen longest ago makes room; min_element keeps the first of equals.
      entries_.erase(std::min_element(
          entries_.begin(), entries_.end(),
          [](const ServiceEntry& a, const ServiceEntry& b) { return a.last_seen_us < b.last_seen_us; }));
    }
    ServiceEntry added;
    added.instance = *instance;
    // An instance that was dropped and comes back gets a new number, not its former one.
    added.generation = next_generation();
    entries_.push_back(std::move(added));
    // Taken after push_back, which may move the entries.
    entry = &entries_.back();
    changed = true;
  }
  // A refresh only moves the times; it is not a change and leaves the generation alone.
  entry->last_seen_us = now_us;
  entry->expiry_us = expiry_us(now_us, record.ttl_s);
  return changed;
}

bool ServiceCache::merge_txt(const DnsRecord& record) {
  const auto owner = normalize_dns_name(record.name);
  ServiceEntry* entry = owner ? find(*owner) : nullptr;
  if (entry == nullptr) return false;
  const TxtInfo info = parse_txt(record.strings);
  // Two invalid records count as the same whatever they held.
  if (entry->has_txt && entry->txt == info) return false;
  // An invalid record is stored too: has_txt is then true but txt.valid false, which takes the
  // phone off the list until a valid one arrives.
  entry->has_txt = true;
  entry->txt = info;
  entry->generation = next_generation();
  return true;
}

bool ServiceCache::merge_srv(const DnsRecord& record) {
  const auto owner = normalize_dns_name(record.name);
  ServiceEntry* entry = owner ? find(*owner) : nullptr;
  if (entry == nullptr) return false;
  const auto host = normalize_dns_name(record.target);
  // A refused SRV leaves the earlier host and port in place.
  if (!host || record.port == 0) return false;
  if (entry->host == *host && entry->port == record.port) return false;
  // Addresses belong to the old host.
  if (entry->host != *host) entry->addresses.clear();
  entry->host = *host;
  entry->port = record.port;
  entry->generation = next_generation();
  return true;
}

bool ServiceCache::merge_a(const DnsRecord& record) {
  if (!is_usable_ipv4(record.address)) return false;
  const auto owner = normalize_dns_name(record.name);
  if (!owner) return false;
  const std::uint32_t address = ipv4_value(record.address);
  bool changed = false;
  for (ServiceEntry& entry : entries_) {
    // Several instances may share a host, so the loop goes on after a match. An entry without an
    // SRV has an empty host, which no normalized name equals.
    if (entry.host != *owner) continue;
    auto& list = entry.addresses;
    const auto it = std::find(list.begin(), list.end(), address);
    if (record.ttl_s > 0 && it == list.end()) {
      // A fifth address pushes out the last, the one added longest ago.
      list.insert(list.begin(), address);
      if (list.size() > kMaxAddresses) list.pop_back();
    } else if (record.ttl_s == 0 && it != list.end()) {
      list.erase(it);
    } else {
      // An address announced again keeps its place and its entry's generation.
      continue;
    }
    entry.generation = next_generation();
    changed = true;
  }
  return changed;
}

bool ServiceCache::merge_results(std::span<const DnsRecord> records, std::uint64_t now_us) {
  // Expiry comes first, so a PTR for an expired instance starts an empty entry instead of reviving
  // old data.
  bool changed = expire(now_us) > 0;
  // Separate passes make the order within a result irrelevant: entries must exist before SRV and
  // TXT, and hosts before A. The |= matters as well, since || would skip merges after the first
  // change.
  for (const DnsRecord& r : records) {
    if (r.kind == RecordKind::ptr) changed |= merge_ptr(r, now_us);
  }
  // Withdrawn SRV and TXT records are ignored: the PTR withdrawal or the expiry ends an entry.
  for (const DnsRecord& r : records) {
    if (r.ttl_s == 0) continue;
    if (r.kind == RecordKind::txt) changed |= merge_txt(r);
    if (r.kind == RecordKind::srv) changed |= merge_srv(r);
  }
  for (const DnsRecord& r : records) {
    if (r.kind == RecordKind::a) changed |= merge_a(r);
  }
  return changed;
}

std::vector<PhoneRecord> ServiceCache::phones(std::uint64_t now_us) const {
  std::vector<PhoneRecord> out;
  for (const ServiceEntry& e : entries_) {
    // Expiry is tested here too, because time may have passed since the last merge.
    if (is_expired(e, now_us) || !is_complete(e)) continue;
    out.push_back(PhoneRecord{e.instance, e.addresses, e.port, e.txt.pairing_tag, e.generation});
  }
  return out;
}

}  // namespace olvo::discovery
