/*
 * Runs the name, address, lifetime and TXT helpers on tables of inputs placed on both sides of
 * each limit. The functions under test are stateless, so a row depends on nothing before it, and
 * the text streamed into an expectation names the row that failed.
 */
#include "shared/discovery/dns_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace olvo::discovery {
namespace {

TEST(DnsNames, Normalize) {
  struct Case {
    const char* what;
    std::string in;
    std::optional<std::string> out;
  };
  // The NUL row gives its length explicitly; built from the bare literal, the string would end at
  // "a" and be accepted. The row of 255 bytes and a dot is 256 bytes long on input and passes only
  // because the dot is removed before the length is checked.
  const std::vector<Case> cases = {
      {"capitals and one trailing dot", "_OLVO._TCP.Local.", "_olvo._tcp.local"},
      {"only one trailing dot is removed", "a..", "a."},
      {"non-ASCII bytes are kept", "Caf\xC3\xA9.local", "caf\xC3\xA9.local"},
      {"empty", "", std::nullopt},
      {"lone dot", ".", std::nullopt},
      {"255 bytes", std::string(255, 'a'), std::string(255, 'a')},
      {"255 bytes and a dot", std::string(255, 'a') + ".", std::string(255, 'a')},
      {"256 bytes", std::string(256, 'a'), std::nullopt},
      {"NUL byte", std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_dns_name(c.in), c.out) << c.what;
}

TEST(DnsNames, ServiceInstance) {
  EXPECT_TRUE(is_service_instance("x._olvo._tcp.local")) << "18 bytes";
  EXPECT_TRUE(is_service_instance("lena's phone._olvo._tcp.local"));
  EXPECT_FALSE(is_service_instance("._olvo._tcp.local")) << "17 bytes";
  EXPECT_FALSE(is_service_instance("_olvo._tcp.local"));
  // Ends with the service type, but the byte before it is 'x' and not a dot.
  EXPECT_FALSE(is_service_instance("x_olvo._tcp.local"));
  EXPECT_FALSE(is_service_instance("x._olvo._udp.local"));
}

TEST(DnsAddresses, UsableIpv4) {
  EXPECT_TRUE(is_usable_ipv4({192, 168, 1, 20}));
  // 223 and 1 are the outermost first octets that are accepted; 224 and 0 below are their refused
  // neighbours.
  EXPECT_TRUE(is_usable_ipv4({223, 255, 255, 255}));
  EXPECT_TRUE(is_usable_ipv4({1, 0, 0, 0}));
  EXPECT_FALSE(is_usable_ipv4({127, 0, 0, 1}));
  EXPECT_FALSE(is_usable_ipv4({0, 1, 2, 3}));
  EXPECT_FALSE(is_usable_ipv4({224, 0, 0, 251}));
  EXPECT_FALSE(is_usable_ipv4({255, 255, 255, 255}));
}

TEST(DnsTimes, ExpirySaturates) {
  EXPECT_EQ(expiry_us(5, 120), 120'000'005u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(expiry_us(kMax - 10, 1), kMax);
  // Lands exactly on the maximum by plain addition: the largest 32-bit lifetime still fits, while
  // the line above goes past the end and is clamped.
  EXPECT_EQ(expiry_us(kMax - 4'294'967'295'000'000ull, 4'294'967'295u), kMax);
}

TEST(DnsTxt, Table) {
  const pairing::PairingTag tag{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  struct Case {
    const char* what;
    std::vector<std::string> strings;
    TxtInfo want;
  };
  // An expected {} is a default TxtInfo, so those rows also demand that no tag comes back, as in
  // "missing v", where the tag itself parses. The length rows count the key and '=': "x=" plus 254
  // bytes makes 256, one too many.
  const std::vector<Case> cases = {
      {"version only", {"v=1"}, {std::nullopt, true}},
      {"upper-case key", {"V=1"}, {std::nullopt, true}},
      {"tag in either case", {"v=1", "PT=0123456789abcDEF"}, {tag, true}},
      {"empty strings and other keys are skipped", {"", "name=x", "v=1", "flag"}, {std::nullopt, true}},
      {"other key without value", {"v=1", "x"}, {std::nullopt, true}},
      {"duplicate v", {"v=1", "V=1"}, {}},
      {"duplicate other key", {"v=1", "a=1", "A=2"}, {}},
      {"v not 1", {"v=2"}, {}},
      {"v without =", {"v"}, {}},
      {"empty v", {"v="}, {}},
      {"missing v", {"pt=0123456789abcdef"}, {}},
      {"short pt", {"v=1", "pt=0123456789abcde"}, {}},
      {"pt without =", {"v=1", "pt"}, {}},
      {"pt not hex", {"v=1", "pt=0123456789abcdeg"}, {}},
      {"empty key", {"v=1", "=x"}, {}},
      {"control byte in key", {"v=1", "a\tb=1"}, {}},
      {"byte 0x7F in key", {"v=1", "a\x7F"}, {}},
      {"value may hold anything", {"v=1", std::string("n=\x01\xFF", 4)}, {std::nullopt, true}},
      {"string of 256 bytes", {"v=1", "x=" + std::string(254, 'a')}, {}},
      {"string of 255 bytes", {"v=1", "x=" + std::string(253, 'a')}, {std::nullopt, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_txt(c.strings), c.want) << c.what;

  // Empty strings are skipped as data but count towards the limit: 15 of them and "v=1" make 16,
  // and one more empty string invalidates the record.
  std::vector<std::string> sixteen(15, "");
  sixteen.push_back("v=1");
  EXPECT_TRUE(parse_txt(sixteen).valid) << "16 strings";
  sixteen.push_back("");
  EXPECT_FALSE(parse_txt(sixteen).valid) << "17 strings";
}

}  // namespace
}  // namespace olvo::discovery
