#include "feeder/net/phone_browser_win.h"

#include <windows.h>

#include <windns.h>

#include <cstring>
#include <cwchar>

#include "shared/clock.h"

namespace olvo::feeder {
namespace {

// mingw-w64 lacks it: DnsServiceBrowse's result for a browse that runs.
constexpr DNS_STATUS kRequestPending = 9506;
constexpr std::size_t kMaxRecords = 64;
constexpr DWORD kMaxTxtStrings = 17;
constexpr std::size_t kMaxNameUnits = 256;

using BrowseFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_BROWSE_REQUEST, PDNS_SERVICE_CANCEL);
using CancelFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_CANCEL);

static_assert(sizeof(DNS_SERVICE_CANCEL) == sizeof(void*));

DNS_SERVICE_CANCEL* cancel_handle(PhoneBrowser::State& state) {
  return reinterpret_cast<DNS_SERVICE_CANCEL*>(&state.cancel_handle);
}

VOID WINAPI browse_callback(DWORD status, PVOID context, PDNS_RECORD records) {
  // The DNS client's thread: nothing may escape, and the list is freed whatever happens.
  try {
    std::vector<discovery::DnsRecord> converted;
    if (status == ERROR_SUCCESS) converted = to_records(records);
    PhoneBrowser::on_browse(static_cast<std::int32_t>(status), context, converted, olvo::now_us());
  } catch (...) {
  }
  if (records) DnsFree(records, DnsFreeRecordList);
}

class DnsBrowseBackend final : public BrowseBackend {
 public:
  DnsBrowseBackend() {
    if (HMODULE dns = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      browse_ = reinterpret_cast<BrowseFn>(reinterpret_cast<void*>(GetProcAddress(dns, "DnsServiceBrowse")));
      cancel_ =
          reinterpret_cast<CancelFn>(reinterpret_cast<void*>(GetProcAddress(dns, "DnsServiceBrowseCancel")));
    }
  }

  std::int32_t start(PhoneBrowser::State& state, void* context) override {
    if (!browse_ || !cancel_) return ERROR_PROC_NOT_FOUND;
    DNS_SERVICE_BROWSE_REQUEST request{};
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.InterfaceIndex = 0;
    request.QueryName = kPhoneServiceType;
    request.pBrowseCallback = browse_callback;
    request.pQueryContext = context;
    const DNS_STATUS s = browse_(&request, cancel_handle(state));
    return s == kRequestPending ? 0 : static_cast<std::int32_t>(s == 0 ? ERROR_INVALID_FUNCTION : s);
  }

  std::int32_t cancel(PhoneBrowser::State& state) override {
    return static_cast<std::int32_t>(cancel_(cancel_handle(state)));
  }
  std::uint64_t now_us() override { return olvo::now_us(); }
  void sleep_ms(std::uint32_t ms) override { Sleep(ms); }
  void wait(PhoneBrowser::State& state, UniqueMutexLock& lock, std::uint32_t ms,
            const std::function<bool()>& ready) override OLVO_REQUIRES(state.lock) {
    lock.wait_for(state.changed, std::chrono::milliseconds(ms), ready);
  }

 private:
  BrowseFn browse_ = nullptr;
  CancelFn cancel_ = nullptr;
};

}  // namespace

std::unique_ptr<BrowseBackend> make_dns_browse_backend() {
  return std::make_unique<DnsBrowseBackend>();
}

std::optional<std::string> dns_name_to_utf8(const wchar_t* name) {
  if (!name) return std::nullopt;
  const std::size_t units = wcsnlen(name, kMaxNameUnits);
  if (units >= kMaxNameUnits) return std::nullopt;
  if (units == 0) return std::string();
  const int n = static_cast<int>(units);
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, n, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, n, out.data(), size, nullptr, nullptr) !=
      size) {
    return std::nullopt;
  }
  return out;
}

std::vector<discovery::DnsRecord> to_records(const _DnsRecordW* list) {
  std::vector<discovery::DnsRecord> out;
  std::size_t seen = 0;
  for (const DNS_RECORDW* r = list; r && seen < kMaxRecords; r = r->pNext, ++seen) {
    std::optional<std::string> name = dns_name_to_utf8(r->pName);
    if (!name) continue;
    discovery::DnsRecord record;
    record.name = std::move(*name);
    record.ttl_s = r->dwTtl;
    switch (r->wType) {
      case DNS_TYPE_PTR:
      case DNS_TYPE_SRV: {
        const bool srv = r->wType == DNS_TYPE_SRV;
        std::optional<std::string> target =
            dns_name_to_utf8(srv ? r->Data.SRV.pNameTarget : r->Data.PTR.pNameHost);
        if (!target) continue;
        record.kind = srv ? discovery::RecordKind::srv : discovery::RecordKind::ptr;
        record.target = std::move(*target);
        if (srv) record.port = r->Data.SRV.wPort;
        break;
      }
      case DNS_TYPE_TEXT: {
        record.kind = discovery::RecordKind::txt;
        const DWORD count = std::min(r->Data.TXT.dwStringCount, kMaxTxtStrings);
        bool ok = true;
        for (DWORD i = 0; i < count && ok; ++i) {
          std::optional<std::string> s = dns_name_to_utf8(r->Data.TXT.pStringArray[i]);
          if (s) {
            record.strings.push_back(std::move(*s));
          } else {
            ok = false;
          }
        }
        if (!ok) continue;
        break;
      }
      case DNS_TYPE_A:
        record.kind = discovery::RecordKind::a;
        // IP4_ADDRESS is in network order: its bytes in memory are the octets in order.
        std::memcpy(record.address.data(), &r->Data.A.IpAddress, 4);
        break;
      default:
        continue;
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace olvo::feeder
