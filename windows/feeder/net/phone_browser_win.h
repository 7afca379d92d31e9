#pragma once

// The Windows side of the phone browser: DnsServiceBrowse of the DNS client, and the conversion of the
// system's record lists, whose names and strings come from the network, into the shared core's records.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feeder/net/phone_browser.h"

struct _DnsRecordW;  // windns.h: DNS_RECORD

namespace olvo::feeder {

// DnsServiceBrowse and DnsServiceBrowseCancel are looked up when the backend is made: without them (older
// systems, Wine) every start fails with ERROR_PROC_NOT_FOUND instead of the program failing to load.
std::unique_ptr<BrowseBackend> make_dns_browse_backend();

// UTF-16 from the network to UTF-8: nothing for a missing name, 256 or more units, or ill-formed UTF-16.
std::optional<std::string> dns_name_to_utf8(const wchar_t* name);

// The system's record list in order, at most 64 records; records whose texts do not convert are skipped, as
// are types other than PTR, SRV, TXT and A.
std::vector<discovery::DnsRecord> to_records(const _DnsRecordW* list);

}  // namespace olvo::feeder
