#include "feeder/net/phone_browser_win.h"

#include <windows.h>

#include <windns.h>

#include <cstring>
#include <deque>
#include <string>

#include <gtest/gtest.h>

namespace olvo::feeder {
namespace {

// Record lists as the DNS client hands them over, built by hand (DnsServiceBrowse itself is never called
// here: Wine has none).
class RecordList {
 public:
  DNS_RECORDW& add(WORD type, const wchar_t* name, DWORD ttl = 120, DWORD txt_strings = 0) {
    // A TXT record's string array runs past the structure.
    auto& block = blocks_.emplace_back(sizeof(DNS_RECORDW) + sizeof(PWSTR) * txt_strings, 0);
    auto* r = reinterpret_cast<DNS_RECORDW*>(block.data());
    r->pName = const_cast<PWSTR>(name);
    r->wType = type;
    r->dwTtl = ttl;
    if (!records_.empty()) records_.back()->pNext = r;
    records_.push_back(r);
    return *r;
  }
  const DNS_RECORDW* head() const { return records_.empty() ? nullptr : records_.front(); }

 private:
  std::deque<std::vector<unsigned char>> blocks_;
  std::vector<DNS_RECORDW*> records_;
};

TEST(DnsRecords, ConvertsTheFourKindsAndSkipsTheRest) {
  RecordList l;
  l.add(DNS_TYPE_PTR, L"_olvo._tcp.local").Data.PTR.pNameHost =
      const_cast<PWSTR>(L"Çay phone._olvo._tcp.local");
  auto& srv = l.add(DNS_TYPE_SRV, L"Çay phone._olvo._tcp.local", 60);
  srv.Data.SRV.pNameTarget = const_cast<PWSTR>(L"cay.local");
  srv.Data.SRV.wPort = 47801;
  auto& txt = l.add(DNS_TYPE_TEXT, L"Çay phone._olvo._tcp.local", 4500, 2);
  txt.Data.TXT.dwStringCount = 2;
  txt.Data.TXT.pStringArray[0] = const_cast<PWSTR>(L"v=1");
  txt.Data.TXT.pStringArray[1] = const_cast<PWSTR>(L"");
  auto& a = l.add(DNS_TYPE_A, L"cay.local", 0);
  const unsigned char octets[4] = {192, 168, 7, 42};
  std::memcpy(&a.Data.A.IpAddress, octets, 4);
  l.add(DNS_TYPE_AAAA, L"cay.local");

  const auto records = to_records(l.head());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].kind, discovery::RecordKind::ptr);
  EXPECT_EQ(records[0].target,
            "\xC3\x87"
            "ay phone._olvo._tcp.local");
  EXPECT_EQ(records[1].kind, discovery::RecordKind::srv);
  EXPECT_EQ(records[1].name,
            "\xC3\x87"
            "ay phone._olvo._tcp.local");
  EXPECT_EQ(records[1].target, "cay.local");
  EXPECT_EQ(records[1].port, 47801);
  EXPECT_EQ(records[1].ttl_s, 60u);
  EXPECT_EQ(records[2].kind, discovery::RecordKind::txt);
  EXPECT_EQ(records[2].strings, (std::vector<std::string>{"v=1", ""}));
  EXPECT_EQ(records[3].kind, discovery::RecordKind::a);
  EXPECT_EQ(records[3].address, (std::array<std::uint8_t, 4>{192, 168, 7, 42}));
  EXPECT_EQ(records[3].ttl_s, 0u);
}

TEST(DnsRecords, UntrustedTextAndLimits) {
  const std::wstring units_255(255, L'a');
  const std::wstring units_256(256, L'a');
  const wchar_t lone_surrogate[] = {L'x', 0xD800, L'y', 0};
  struct Case {
    const char* what;
    const wchar_t* text;
    std::optional<std::string> utf8;
  };
  const Case cases[] = {
      {"missing", nullptr, std::nullopt},
      {"empty", L"", std::string()},
      {"255 units", units_255.c_str(), std::string(255, 'a')},
      {"256 units", units_256.c_str(), std::nullopt},
      {"unpaired surrogate", lone_surrogate, std::nullopt},
      {"pair", L"\U0001F4F1", std::string("\xF0\x9F\x93\xB1")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(dns_name_to_utf8(k.text), k.utf8);
  }

  RecordList l;
  l.add(DNS_TYPE_A, lone_surrogate);  // skipped: its name
  l.add(DNS_TYPE_PTR, L"_olvo._tcp.local").Data.PTR.pNameHost =
      const_cast<PWSTR>(lone_surrogate);  // its target
  auto& bad_txt = l.add(DNS_TYPE_TEXT, L"p._olvo._tcp.local", 120, 2);
  bad_txt.Data.TXT.dwStringCount = 2;
  bad_txt.Data.TXT.pStringArray[0] = const_cast<PWSTR>(L"v=1");
  bad_txt.Data.TXT.pStringArray[1] = const_cast<PWSTR>(lone_surrogate);  // one bad string skips the record
  auto& long_txt = l.add(DNS_TYPE_TEXT, L"p._olvo._tcp.local", 120, 18);
  long_txt.Data.TXT.dwStringCount = 18;
  for (int i = 0; i < 18; ++i) long_txt.Data.TXT.pStringArray[i] = const_cast<PWSTR>(L"k=v");
  for (int i = 0; i < 70; ++i) l.add(DNS_TYPE_A, L"p.local");

  const auto records = to_records(l.head());
  // The first 64 records of the list count, of which the first three are skipped.
  ASSERT_EQ(records.size(), 61u);
  EXPECT_EQ(records[0].strings.size(), 17u);
  EXPECT_FALSE(discovery::parse_txt(records[0].strings).valid);
}

}  // namespace
}  // namespace olvo::feeder
