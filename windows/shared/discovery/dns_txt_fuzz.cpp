// TXT records and names come from anyone on the local network. The input is read as a TXT record's wire form
// (each string behind its length byte).
#include "shared/discovery/dns_records.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t take = length < size - at ? length : size - at;
    strings.emplace_back(reinterpret_cast<const char*>(data + at), take);
    at += take;
  }
  const auto info = olvo::discovery::parse_txt(strings);
  if (!info.valid && info.pairing_tag) std::abort();

  const auto name =
      olvo::discovery::normalize_dns_name(std::string_view(reinterpret_cast<const char*>(data), size));
  if (name) {
    if (name->empty() || name->size() > 255) std::abort();
    for (const char c : *name) {
      if ((c >= 'A' && c <= 'Z') || c == '\0') std::abort();
    }
    (void)olvo::discovery::is_service_instance(*name);
  }
  return 0;
}
