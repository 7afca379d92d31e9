/*
 * Feeds hand-made DNS records into a ServiceCache and checks which phones it lists, what it
 * reports as changed and when generations move. Small builders make one record of each kind, and
 * phone(i) joins them into a complete phone. Times are plain arguments, so lifetimes of 120 s pass
 * without waiting. Most checks go through merge_results and then phones(), which shows only
 * complete entries; entries() and find_service() reveal what is stored.
 */
#include "shared/discovery/service_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo::discovery {
namespace {

constexpr std::uint64_t kSecond = 1'000'000;

// The owner defaults to the service type with a trailing dot, so ordinary tests exercise
// normalization as well. A ttl of 0 turns the record into a withdrawal.
DnsRecord ptr(const std::string& instance, std::uint32_t ttl = 120,
              const std::string& owner = "_olvo._tcp.local.") {
  DnsRecord r;
  r.kind = RecordKind::ptr;
  r.name = owner;
  r.ttl_s = ttl;
  r.target = instance;
  return r;
}

DnsRecord srv(const std::string& instance, const std::string& host, std::uint16_t port = 7000) {
  DnsRecord r;
  r.kind = RecordKind::srv;
  r.name = instance;
  r.ttl_s = 120;
  r.target = host;
  r.port = port;
  return r;
}

DnsRecord txt(const std::string& instance, std::vector<std::string> strings = {"v=1"}) {
  DnsRecord r;
  r.kind = RecordKind::txt;
  r.name = instance;
  r.ttl_s = 120;
  r.strings = std::move(strings);
  return r;
}

DnsRecord a(const std::string& host, std::array<std::uint8_t, 4> address, std::uint32_t ttl = 120) {
  DnsRecord r;
  r.kind = RecordKind::a;
  r.name = host;
  r.ttl_s = ttl;
  r.address = address;
  return r;
}

// Has a capital letter, so it is not the cache key: find_service needs it normalized first.
std::string instance(int i) {
  return "Phone " + std::to_string(i) + "._olvo._tcp.local";
}

// A complete phone in one browse result.
std::vector<DnsRecord> phone(int i) {
  // The host ties the SRV to the A record. Phone i gets 10.0.0.(i + 1), so phone 1 has 10.0.0.2.
  const std::string host = "phone" + std::to_string(i) + ".local";
  return {ptr(instance(i)), srv(instance(i), host), txt(instance(i)),
          a(host, {10, 0, 0, static_cast<std::uint8_t>(i + 1)})};
}

TEST(ServiceCache, CompletePhoneIsListedWithItsData) {
  ServiceCache cache;
  // Records in any order within one result: each pass looks at its own kind.
  const std::vector<DnsRecord> records = {
      a("Host.local.", {192, 168, 1, 5}), txt("MY PHONE._olvo._tcp.local.", {"v=1", "pt=00112233445566ff"}),
      srv("my phone._olvo._tcp.local", "HOST.local", 5555), ptr("My Phone._OLVO._TCP.LOCAL.")};
  EXPECT_TRUE(cache.merge_results(records, 10 * kSecond));
  // The A and SRV records came before the PTR made the entry: only PTR, then SRV and TXT, then A are taken.
  auto phones = cache.phones(10 * kSecond);
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0].instance, "my phone._olvo._tcp.local");
  EXPECT_EQ(phones[0].port, 5555);
  EXPECT_EQ(phones[0].addresses, (std::vector<std::uint32_t>{0xC0A80105}));
  EXPECT_EQ(phones[0].pairing_tag, (pairing::PairingTag{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}));

  // The same records again change nothing, and the generation stays.
  const auto generation = phones[0].generation;
  // The PTR in the result still moves the last-seen and expiry times; that alone must not count as
  // a change.
  EXPECT_FALSE(cache.merge_results(records, 11 * kSecond));
  EXPECT_EQ(cache.phones(11 * kSecond)[0].generation, generation);
}

TEST(ServiceCache, IncompleteOrOtherServicesAreNotListed) {
  struct Case {
    const char* what;
    std::vector<DnsRecord> records;
  };
  const std::string i = instance(1);
  // Each row spoils one thing in an otherwise complete phone. Where the PTR is refused, as for the
  // udp type or the bare type name, no entry exists for the other records to fill. With SRV port 0
  // the entry exists but keeps an empty host, so the address finds no match either.
  const std::vector<Case> cases = {
      {"udp service type",
       {ptr(i, 120, "_olvo._udp.local"), srv(i, "h.local"), txt(i), a("h.local", {10, 0, 0, 1})}},
      {"no SRV", {ptr(i), txt(i), a("h.local", {10, 0, 0, 1})}},
      {"SRV port 0", {ptr(i), srv(i, "h.local", 0), txt(i), a("h.local", {10, 0, 0, 1})}},
      {"no TXT", {ptr(i), srv(i, "h.local"), a("h.local", {10, 0, 0, 1})}},
      {"invalid TXT", {ptr(i), srv(i, "h.local"), txt(i, {"v=2"}), a("h.local", {10, 0, 0, 1})}},
      {"loopback address", {ptr(i), srv(i, "h.local"), txt(i), a("h.local", {127, 0, 0, 1})}},
      {"0.x address", {ptr(i), srv(i, "h.local"), txt(i), a("h.local", {0, 1, 1, 1})}},
      {"multicast address", {ptr(i), srv(i, "h.local"), txt(i), a("h.local", {224, 0, 0, 251})}},
      {"address of another host", {ptr(i), srv(i, "h.local"), txt(i), a("other.local", {10, 0, 0, 1})}},
      {"instance that is only the type",
       {ptr("._olvo._tcp.local"), srv("._olvo._tcp.local", "h.local"), txt("._olvo._tcp.local"),
        a("h.local", {10, 0, 0, 1})}},
  };
  for (const auto& c : cases) {
    // A new cache per row keeps one row's entries from completing another's.
    ServiceCache cache;
    cache.merge_results(c.records, kSecond);
    EXPECT_TRUE(cache.phones(kSecond).empty()) << c.what;
  }
}

TEST(ServiceCache, ExpiryAndWithdrawal) {
  ServiceCache cache;
  // Merged at 0, so the entry ends at 120 s. The phones() calls below do not erase it, which lets
  // the test step back to 100 s afterwards.
  cache.merge_results(phone(1), 0);  // time to live 120 s
  EXPECT_EQ(cache.phones(119 * kSecond).size(), 1u);
  EXPECT_TRUE(cache.phones(120 * kSecond).empty()) << "expiry is exclusive";

  // A refreshing PTR moves the expiry but is no change.
  EXPECT_FALSE(cache.merge_results(std::vector{ptr(instance(1))}, 100 * kSecond));
  // Holds only through the refresh: 100 s + 120 s puts the end at 220 s, while the first expiry
  // was at 120 s.
  EXPECT_EQ(cache.phones(200 * kSecond).size(), 1u);
  // With no records at all, the removal by expire() is what makes the result true.
  EXPECT_TRUE(cache.merge_results({}, 220 * kSecond)) << "expired at the merge";
  EXPECT_TRUE(cache.entries().empty());

  cache.merge_results(phone(2), 0);
  EXPECT_FALSE(cache.merge_results(std::vector{ptr(instance(3), 0)}, kSecond))
      << "withdrawing an unknown one";
  EXPECT_TRUE(cache.merge_results(std::vector{ptr(instance(2), 0)}, kSecond));
  EXPECT_EQ(cache.find_service(normalize_dns_name(instance(2)).value()), nullptr);
}

TEST(ServiceCache, SeventeenthServiceEvictsTheOneSeenLongestAgo) {
  ServiceCache cache;
  // Phone i is last seen at i + 1 seconds. With lifetimes of 120 s nothing expires by 21 s, so an
  // entry can only disappear by eviction.
  for (int i = 0; i < 16; ++i)
    cache.merge_results(std::vector{ptr(instance(i))}, kSecond * static_cast<unsigned>(i + 1));
  // Phone 0 is refreshed, so phone 1 is now the one seen longest ago.
  cache.merge_results(std::vector{ptr(instance(0))}, 20 * kSecond);
  // Phone 0 now stands at 20 s and phone 1 at 2 s, so phone 1 makes room although phone 0 is first
  // in the list.
  EXPECT_TRUE(cache.merge_results(std::vector{ptr(instance(16))}, 21 * kSecond));
  EXPECT_EQ(cache.entries().size(), 16u);
  EXPECT_EQ(cache.find_service(normalize_dns_name(instance(1)).value()), nullptr);
  EXPECT_NE(cache.find_service(normalize_dns_name(instance(0)).value()), nullptr);
  EXPECT_NE(cache.find_service(normalize_dns_name(instance(16)).value()), nullptr);
}

TEST(ServiceCache, AddressesNewestFirstAtMostFour) {
  ServiceCache cache;
  cache.merge_results(phone(1), 0);  // 10.0.0.2
  // A lone A record is enough, as it finds the entry by host name. The list grows to 5, 4, 3, 2 by
  // last octet; 6 then pushes out 2.
  for (const std::uint8_t last : std::vector<std::uint8_t>{3, 4, 5, 6}) {
    EXPECT_TRUE(cache.merge_results(std::vector{a("phone1.local", {10, 0, 0, last})}, kSecond));
  }
  EXPECT_EQ(cache.phones(kSecond)[0].addresses,
            (std::vector<std::uint32_t>{0x0A000006, 0x0A000005, 0x0A000004, 0x0A000003}));
  EXPECT_FALSE(cache.merge_results(std::vector{a("phone1.local", {10, 0, 0, 5})}, kSecond))
      << "already listed";
  EXPECT_FALSE(cache.merge_results(std::vector{a("phone1.local", {10, 0, 0, 2}, 0)}, kSecond))
      << "withdrawal of one not listed";
  EXPECT_TRUE(cache.merge_results(std::vector{a("phone1.local", {10, 0, 0, 5}, 0)}, kSecond));
  EXPECT_EQ(cache.phones(kSecond)[0].addresses,
            (std::vector<std::uint32_t>{0x0A000006, 0x0A000004, 0x0A000003}));
}

TEST(ServiceCache, GenerationChangesExactlyWithAdvertisedData) {
  ServiceCache cache;
  cache.merge_results(phone(1), 0);
  // at(0) throws when no phone is listed, so the steps must leave the phone complete throughout.
  const auto generation = [&] { return cache.phones(kSecond).at(0).generation; };
  auto last = generation();

  struct Step {
    const char* what;
    DnsRecord record;
    bool changes;
  };
  // The steps build on one another: the third compares with the tag set by the second. The new
  // port keeps the same host and therefore the addresses, without which the phone would drop off
  // the list.
  const std::vector<Step> steps = {
      {"same TXT", txt(instance(1)), false},
      {"TXT with a tag", txt(instance(1), {"v=1", "pt=0000000000000001"}), true},
      {"same tag in other case and order", txt(instance(1), {"PT=0000000000000001", "v=1"}), false},
      {"same SRV", srv(instance(1), "PHONE1.local."), false},
      {"new port", srv(instance(1), "phone1.local", 7001), true},
      {"withdrawn TXT is ignored",
       [] {
         auto r = txt(instance(1), {"v=9"});
         r.ttl_s = 0;
         return r;
       }(),
       false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(cache.merge_results(std::vector{s.record}, kSecond), s.changes) << s.what;
    // Checked besides the return value, so that neither can move without the other; last then
    // advances, and each step is measured against the one before.
    EXPECT_EQ(generation() != last, s.changes) << s.what;
    last = generation();
  }
}

TEST(ServiceCache, NewSrvTargetClearsAddressesUntilTheNewHostAnswers) {
  ServiceCache cache;
  cache.merge_results(phone(1), 0);
  EXPECT_TRUE(cache.merge_results(std::vector{srv(instance(1), "new.local")}, kSecond));
  // The entry is still cached, but without an address it is incomplete.
  EXPECT_TRUE(cache.phones(kSecond).empty());
  EXPECT_FALSE(cache.merge_results(std::vector{a("phone1.local", {10, 0, 0, 9})}, kSecond)) << "old host";
  // The A record alone restores the phone, since instance, port and TXT outlived the change of
  // host.
  EXPECT_TRUE(cache.merge_results(std::vector{a("new.local", {10, 0, 0, 9})}, kSecond));
  EXPECT_EQ(cache.phones(kSecond).at(0).addresses, (std::vector<std::uint32_t>{0x0A000009}));
}

TEST(ServiceCache, InvalidTxtUnlistsUntilAValidOneArrives) {
  ServiceCache cache;
  cache.merge_results(phone(1), 0);
  // The repeated key makes the record invalid although either string alone would do.
  EXPECT_TRUE(cache.merge_results(std::vector{txt(instance(1), {"v=1", "v=1"})}, kSecond));
  EXPECT_TRUE(cache.phones(kSecond).empty());
  // Different content, but both parse to the same default TxtInfo, so nothing has changed.
  EXPECT_FALSE(cache.merge_results(std::vector{txt(instance(1), {"pt=1"})}, kSecond)) << "invalid again";
  // One TXT record suffices to list the phone again: host, port and addresses were kept meanwhile.
  EXPECT_TRUE(cache.merge_results(std::vector{txt(instance(1))}, kSecond));
  EXPECT_EQ(cache.phones(kSecond).size(), 1u);
}

}  // namespace
}  // namespace olvo::discovery
